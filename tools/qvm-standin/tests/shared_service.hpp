#pragma once
// One stand-in for all the tests of a suite: started before its first test, stopped after its last.
#include <gtest/gtest.h>

#include <cstdint>

#include "standin_process.hpp"

namespace standin_test {

class SharedService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new Service();
    ASSERT_TRUE(service_->start_ready()) << service_->process->err();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static std::uint16_t port() { return service_->port; }
  static inline Service* service_ = nullptr;
};

}  // namespace standin_test
