// Where each request of one HTTP call goes: the first, as the caller asked
// for it, and each after a redirect, by the redirect rule. The rule keeps a
// call on plain HTTP, on the port and within the network it was allowed,
// and keeps the credentials with the host they were offered to.
//
// Ownership: values only. Thread: any. Failure: the rule returns why it
// refuses a Location, in the words of HttpGetOutcome::failure
// (platform/http_client.h), and then leaves the hop as it was.
#ifndef TALVENNA_PLATFORM_HTTP_HOP_H_
#define TALVENNA_PLATFORM_HTTP_HOP_H_

#include <string>

#include "platform/failure.h"
#include "platform/http_client.h"

// The reason of a redirect, or of the connection it leads to, that the
// address rule refuses.
inline constexpr char kPrivateRedirectReason[] =
    "redirect to a private address";

// One request of a call.
struct HttpHop {
  // What libcurl connects to and resolves a relative Location by: absolute,
  // without a fragment.
  std::string url;
  std::string host;  // and port: those of `url`
  long port = 80;
  // The request target to send as it stands, the caller's; "" after a
  // redirect, where the path and query of `url` go out.
  std::string target;
  // The path and query that key the request's cache entry, with host and
  // port.
  std::string key_target;
  bool credentials = false;  // offered when the server asks

  bool operator==(const HttpHop&) const = default;
};

// The first request of `request`; the host that may not be reached and the
// target that may not be sent are judged before it (HttpGetToFile).
HttpHop FirstHop(const HttpGetRequest& request);

// The redirect rule: moves `hop` on to `location`, the absolute address a
// Location of its answer names, as the `redirects`-th redirect of the call
// (from 1); or fails and leaves `hop` as it was. It fails with "too many
// redirects" past the tenth, "bad redirect" for a location libcurl cannot
// read, "redirect to another port" for any port but the request's (a
// redirect must not carry a request to another service of a host, and
// resources come from port 80 alone), and "redirect to a private address"
// (kPrivateRedirectReason) for a host that is not public by its name, unless
// request.any_address; a location of another scheme than http: fails at its
// request, which libcurl makes for HTTP alone. The credentials stay with the
// request's host (compared without regard to case) and its port.
Failure FollowRedirect(const HttpGetRequest& request, int redirects,
                       const std::string& location, HttpHop& hop);

#endif  // TALVENNA_PLATFORM_HTTP_HOP_H_
