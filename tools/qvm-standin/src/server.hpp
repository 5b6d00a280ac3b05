#pragma once
// The HTTP server: token check, CORS for the app origin, routing through the route table,
// and the JSON answers for what the development service does not implement.
#include <cstdint>
#include <string>

#include <libsoup/soup.h>

#include "exchange.hpp"
#include "kelvanto/core/result.hpp"

namespace standin {

inline constexpr char kAppOrigin[] = "kelvanto://localhost";

class Server {
 public:
  explicit Server(ServiceContext context);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  kel::Status listen(const std::string& host, std::uint16_t port);

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
  void handle(SoupServerMessage* msg, std::string_view path);
  bool authorised(SoupServerMessage* msg) const;

  ServiceContext context_;
  SoupServer* soup_;
};

}  // namespace qvm
