#include "kelvanto/core/http.hpp"

#include "kelvanto/core/dynamic_library.hpp"
#include "kelvanto/core/http_head.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kel::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// libcurl, with its TLS and directory stack, is opened at the first request: loaded at start it
// took about 10 ms before the window could show, and the first request comes later, off the
// main thread.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// nullptr when the library, one of its functions or its global set-up is missing.
const Curl* curl_functions() {
  return library_functions<Curl>(KEL_CURL_LIBRARY, [](void* l, Curl& c) {
    return bind_symbol(l, c.global_init, "curl_global_init") && bind_symbol(l, c.easy_init, "curl_easy_init") &&
           bind_symbol(l, c.easy_cleanup, "curl_easy_cleanup") && bind_symbol(l, c.easy_perform, "curl_easy_perform") &&
           bind_symbol(l, c.easy_setopt, "curl_easy_setopt") && bind_symbol(l, c.easy_strerror, "curl_easy_strerror") &&
           bind_symbol(l, c.share_init, "curl_share_init") && bind_symbol(l, c.share_cleanup, "curl_share_cleanup") &&
           bind_symbol(l, c.share_setopt, "curl_share_setopt") && bind_symbol(l, c.slist_append, "curl_slist_append") &&
           bind_symbol(l, c.slist_free_all, "curl_slist_free_all") && c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
}

bool global_init() { return curl_functions() != nullptr; }

// Used only once global_init() has succeeded.
const Curl& lib() { return *curl_functions(); }

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

bool is_redirect(std::uint16_t status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

struct Transfer {
  const Request* request;
  Response response;
  HeadReader heads;
  bool head_complete = false;
  // The final head has ended: what libcurl hands over after it (trailers) is not read.
  bool final_head_read = false;
  bool too_large = false;
  std::optional<Error> refused;
  bool aborted = false;
  std::optional<std::uint64_t> announced;
};

// Each response head (a redirect's, an interim 1xx, the final one) starts with its status line;
// only the last head's fields are kept.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->final_head_read) return n;
  if (t->heads.feed(std::string_view(data, n), t->response) != HeadLine::End) return n;
  // An interim 1xx head (or one whose status line was not one) is followed by another.
  if (t->response.status < 200) return n;
  t->head_complete = true;
  // libcurl follows a redirect only when it names where to.
  const bool passing_redirect = t->request->max_redirects > 0 && is_redirect(t->response.status) &&
                                t->response.header("Location").has_value();
  if (passing_redirect) return n;
  t->final_head_read = true;
  if (t->request->headers_only) return 0;  // stop here: the body is not wanted
  if (t->request->check_head) {
    t->refused = t->request->check_head(t->response);
    if (t->refused) return 0;
  }
  t->announced = t->response.content_length();
  // A body announced over the cap fails before any of it is read.
  if (t->announced && *t->announced > t->request->max_body_bytes && !t->request->on_body) {
    t->too_large = true;
    return 0;
  }
  // Room for the whole announced body up front: growing by doubling copies a large body
  // several times and holds half as much again at its peak. The cap bounds what a head
  // can make us reserve.
  if (t->announced && t->request->body_bytes && !t->request->on_body) {
    auto* bytes = t->request->body_bytes;
    bytes->reserve(std::min(t->request->max_body_bytes, bytes->size() + static_cast<std::size_t>(*t->announced)));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->request->headers_only) return 0;
  if (t->request->on_body) {
    if (t->request->on_body(std::string_view(data, n))) return n;
    t->aborted = true;
    return 0;
  }
  // Checked before the chunk is kept, so the held body never passes the cap.
  auto* bytes = t->request->body_bytes;
  const std::size_t held = bytes ? bytes->size() : t->response.body.size();
  if (n > t->request->max_body_bytes - held) {
    t->too_large = true;
    return 0;
  }
  if (bytes) {
    bytes->insert(bytes->end(), reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + n);
  } else {
    t->response.body.append(data, n);
  }
  if (t->request->on_body_piece) t->request->on_body_piece(n, t->announced);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->keep_going()) return 0;
  t->aborted = true;
  return 1;
}

struct CurlDeleter {
  void operator()(CURL* c) const { lib().easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};

}  // namespace

ConnectionPool::ConnectionPool() : share_(global_init() ? lib().share_init() : nullptr) {
  if (!share_) return;
  lib().share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  lib().share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  lib().share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

ConnectionPool::~ConnectionPool() {
  if (share_) lib().share_cleanup(static_cast<CURLSH*>(share_));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
  auto v = header("Content-Length");
  return v ? decimal(*v) : std::nullopt;
}

bool Response::header_is(std::string_view name, std::string_view value) const {
  auto v = header(name);
  return v && *v == value;
}

Result<Response, Error> send(const Request& request) {
  bool head_complete = false;
  auto failed = [&head_complete](ErrorKind kind, std::string message) {
    return tl::unexpected(Error{kind, std::move(message), head_complete});
  };
  if (!global_init()) return failed(ErrorKind::ClientFailed, "the HTTP library could not be initialised");
  std::unique_ptr<CURL, CurlDeleter> curl(lib().easy_init());
  if (!curl) return failed(ErrorKind::ClientFailed, "the HTTP client could not be created");

  Transfer t{&request, {}, {}, false, false, false, std::nullopt, false, std::nullopt};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // libcurl drops a header written with a blank value; "name;" is its way to send it empty.
    const bool blank = value.find_first_not_of(" \t") == std::string::npos;
    std::string line = blank ? name + ";" : name + ": " + value;
    curl_slist* next = lib().slist_append(headers.get(), line.c_str());
    if (!next) return failed(ErrorKind::ClientFailed, "out of memory");
    (void)headers.release();
    headers.reset(next);
  }
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  bool set = true;
  set &= lib().easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  const char* protocols = request.https_only ? "https" : "http,https";
  set &= lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK;
  if (request.fail_on_error_status) set &= lib().easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
  if (request.ca_file) set &= lib().easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str()) == CURLE_OK;
  if (request.read_timeout) {
    const long seconds = std::max<long>(1, static_cast<long>((request.read_timeout->count() + 999) / 1000));
    set &= lib().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    set &= lib().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
  }
  if (request.on_body) set &= lib().easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024L) == CURLE_OK;
  if (request.keep_going) {
    set &= lib().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
    set &= lib().easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
    set &= lib().easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  set &= lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects) == CURLE_OK;
  if (!request.use_proxy) {
    // An empty proxy and "*" for no-proxy keep every setting of the environment out.
    set &= lib().easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
    set &= lib().easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
  } else {
    if (request.proxy) set &= lib().easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str()) == CURLE_OK;
    // A tunnel's own "200 Connection established" is not the response's head.
    set &= lib().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  }
  if (request.connections && request.connections->handle())
    set &= lib().easy_setopt(c, CURLOPT_SHARE, static_cast<CURLSH*>(request.connections->handle())) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())) == CURLE_OK;
  if (request.ca_file) set &= lib().easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str()) == CURLE_OK;
  if (request.connect_timeout)
    set &= lib().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count())) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  set &= lib().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr) == CURLE_OK;
  if (request.method == "GET") {
    set &= lib().easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else if (request.method == "HEAD") {
    set &= lib().easy_setopt(c, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else {
    set &= lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
      set &= lib().easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
      set &= lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
    }
  }
  if (!set) return failed(ErrorKind::ClientFailed, "the HTTP client could not be configured");

  CURLcode rc = lib().easy_perform(c);
  if (rc == CURLE_OK || (request.headers_only && t.final_head_read)) {
    // A head whose status line libcurl took but this reader did not was never checked.
    if (!t.final_head_read) return failed(ErrorKind::Request, "the response head could not be read");
    return std::move(t.response);
  }
  std::string message = error_buffer[0] ? error_buffer : lib().easy_strerror(rc);
  head_complete = t.head_complete;
  if (t.refused) {
    t.refused->head_complete = true;
    return tl::unexpected(std::move(*t.refused));
  }
  if (t.aborted) return failed(ErrorKind::Aborted, "the transfer was stopped");
  if (t.too_large) return failed(ErrorKind::TooLarge, "the response is larger than " + std::to_string(request.max_body_bytes) + " bytes");
  switch (rc) {
    case CURLE_TOO_MANY_REDIRECTS: return failed(ErrorKind::Redirect, message);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // With an allowed first address, only a redirect leads to a refused protocol.
      return failed(t.response.status != 0 ? ErrorKind::Redirect : ErrorKind::Request, message);
    case CURLE_HTTP_RETURNED_ERROR: return failed(ErrorKind::Status, message);
    case CURLE_PARTIAL_FILE: return failed(ErrorKind::Partial, message);
    case CURLE_OPERATION_TIMEDOUT: return failed(ErrorKind::Timeout, message);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR: return failed(ErrorKind::Connect, message);
    default: return failed(ErrorKind::Request, message);
  }
}

}  // namespace kel::http
