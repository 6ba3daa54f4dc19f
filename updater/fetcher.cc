#include "updater/fetcher.h"

#include "platform/http_client.h"

bool DownloadFile(const FetchPolicy& policy, int dir_fd,
                  const std::string& local_path, const std::string& server,
                  const std::string& object, uint16_t port, std::string* err) {
  const std::string address =
      "http://" + server +
      (port != 80 ? ":" + std::to_string(port) : std::string()) + object;
  // A reason given at a bound is marked as one for the caller.
  auto fail = [&address, &policy, err](const std::string& reason,
                                       bool at_bound) {
    if (err) {
      *err = address + ": " + reason;
      if (at_bound && policy.bound_reached) *policy.bound_reached = true;
    }
    return false;
  };
  auto spent = [&policy, err](const WriteBudget& budget) {
    if (err) {
      *err = budget.reason();
      if (policy.bound_reached) *policy.bound_reached = true;
    }
    return false;
  };
  WriteBudget* budget = policy.budget;
  if (budget && !budget->TakeFile(address)) return spent(*budget);
  HttpGetRequest request;
  request.host = server;
  request.port = port;
  request.target = object;
  request.dir_fd = dir_fd;
  request.local_path = local_path;
  request.user_agent = policy.user_agent;
  request.user = policy.user;
  request.password = policy.password;
  request.auth_hosts = policy.auth_hosts;
  request.connect_timeout_sec = policy.connect_timeout_sec;
  request.stall_timeout_sec = policy.stall_timeout_sec;
  request.transfer_timeout_sec = policy.transfer_timeout_sec;
  request.max_body_bytes =
      budget ? budget->BytesFor(policy.max_body_bytes) : policy.max_body_bytes;
  request.cancel = policy.cancel;
  std::string reason;
  uint64_t written = 0;
  HttpBound bound = HttpBound::kNone;
  const bool ok = HttpGetToFile(request, &reason, &written, &bound);
  const bool at_bound = bound != HttpBound::kNone;
  if (!budget) return ok || fail(reason, at_bound);
  // The maximum never lets more through than is left.
  budget->TakeBytes(address, written);
  if (ok) return true;
  const bool budget_was_the_maximum =
      request.max_body_bytes < policy.max_body_bytes &&
      bound == HttpBound::kBodyBytes;
  if (!budget_was_the_maximum) return fail(reason, at_bound);
  budget->SpendBytes(address);
  return spent(*budget);
}
