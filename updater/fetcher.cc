#include "updater/fetcher.h"

#include "platform/http_client.h"
#include "updater/formats.h"

bool DownloadFile(const FetchPolicy& policy, int dir_fd,
                  const std::string& local_path, const std::string& server,
                  const std::string& object, uint16_t port,
                  bool replace_lone_file, std::string* err,
                  HttpGetOutcome* outcome, bool keep_stored) {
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
  // A bound of the whole cycle is told by its own reason, not this
  // address's.
  auto cycle_bound = [&policy, err](const std::string& reason) {
    if (err) {
      *err = reason;
      if (policy.bound_reached) *policy.bound_reached = true;
    }
    return false;
  };
  HttpGetOutcome ignored;
  if (!outcome) outcome = &ignored;
  *outcome = HttpGetOutcome();
  WriteBudget* budget = policy.budget;
  if (budget && !budget->TakeFile(address, policy.kind))
    return cycle_bound(budget->reason());
  HttpGetRequest request;
  request.host = server;
  request.port = port;
  // The URL parser escapes a blank only before the query, as browsers do;
  // after it they send one as %20 all the same, and sites name pictures
  // with blanks in their queries that way.
  request.target = EscapeSpaces(object);
  request.dir_fd = dir_fd;
  request.local_path = local_path;
  request.replace_lone_file = replace_lone_file;
  request.transfer = {.user_agent = policy.user_agent,
                      .user = policy.user,
                      .password = policy.password,
                      .connect_timeout_sec = policy.connect_timeout_sec,
                      .stall_timeout_sec = policy.stall_timeout_sec};
  request.auth_hosts = policy.auth_hosts;
  request.transfer_timeout_sec = policy.transfer_timeout_sec;
  request.max_body_bytes =
      budget ? budget->BytesFor(policy.max_body_bytes) : policy.max_body_bytes;
  if (policy.deadline) request.deadline = policy.deadline->at();
  request.cancel = policy.cancel;
  request.cache = policy.cache;
  request.connections = policy.connections;
  request.max_fresh_sec = policy.max_fresh_sec;
  request.keep_stored = keep_stored;
  *outcome = HttpGetToFile(request);
  const bool ok = !outcome->failure.failed();
  const std::string reason = outcome->failure.text;
  const HttpBound bound = outcome->bound;
  // The maximum never lets more through than is left.
  if (budget) budget->TakeBytes(address, outcome->body_bytes);
  if (ok) return true;
  if (bound == HttpBound::kDeadline)
    return cycle_bound(policy.deadline->reason());
  const bool budget_was_the_maximum =
      budget && request.max_body_bytes < policy.max_body_bytes &&
      bound == HttpBound::kBodyBytes;
  if (!budget_was_the_maximum) return fail(reason, bound != HttpBound::kNone);
  budget->SpendBytes(address);
  return cycle_bound(budget->reason());
}
