// What every transfer of the program is sent with and waits for, as the
// settings give it: copied unchanged from the settings into a cycle and on
// into each of its requests.
#ifndef TALVENNA_PLATFORM_TRANSFER_OPTIONS_H_
#define TALVENNA_PLATFORM_TRANSFER_OPTIONS_H_

#include <string>

struct TransferOptions {
  std::string user_agent;
  // Offered only when a server asks, and only to the hosts a request names
  // as allowed (platform/http_client.h).
  std::string user;
  std::string password;
  long connect_timeout_sec = 60;  // name lookup and connection
  long stall_timeout_sec = 60;    // the longest wait for the next byte
};

#endif  // TALVENNA_PLATFORM_TRANSFER_OPTIONS_H_
