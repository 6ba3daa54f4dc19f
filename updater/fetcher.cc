#include "updater/fetcher.h"

#include "platform/http_client.h"
#include "updater/formats.h"

Failure DownloadFile(const FetchPolicy& policy, int dir_fd,
                     const std::string& local_path, const std::string& server,
                     const std::string& object, uint16_t port,
                     bool replace_lone_file, HttpGetOutcome* outcome,
                     bool keep_stored) {
  const std::string address =
      "http://" + server +
      (port != 80 ? ":" + std::to_string(port) : std::string()) + object;
  HttpGetOutcome ignored;
  if (!outcome) outcome = &ignored;
  *outcome = HttpGetOutcome();
  const CycleContext* context = policy.context;
  WriteBudget* budget = context ? context->budget : nullptr;
  if (context) {
    if (Failure at_end = context->Check(); at_end.failed()) return at_end;
  }
  if (budget && !budget->TakeFile(address, policy.kind))
    return Failure::Bound(budget->reason());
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
  request.transfer = policy.transfer;
  request.auth_hosts = policy.auth_hosts;
  request.transfer_timeout_sec = policy.transfer_timeout_sec;
  request.max_body_bytes =
      budget ? budget->BytesFor(policy.max_body_bytes) : policy.max_body_bytes;
  if (context) {
    if (context->deadline) request.deadline = context->deadline->at();
    request.cancel = context->cancel;
    request.clock = &context->clock();
  }
  request.cache = policy.cache;
  request.connections = policy.connections;
  request.max_fresh_sec = policy.max_fresh_sec;
  request.keep_stored = keep_stored;
  *outcome = HttpGetToFile(request);
  const std::string& reason = outcome->failure.text;
  const HttpBound bound = outcome->bound;
  // The maximum never lets more through than is left.
  if (budget) budget->TakeBytes(address, outcome->body_bytes);
  if (!outcome->failure.failed()) return {};
  if (context && context->cancelled()) return Failure::Cancelled();
  // A bound of the whole cycle is told by its own reason, not this
  // address's.
  if (bound == HttpBound::kDeadline)
    return Failure::Bound(context->deadline->reason());
  const bool budget_was_the_maximum =
      budget && request.max_body_bytes < policy.max_body_bytes &&
      bound == HttpBound::kBodyBytes;
  if (budget_was_the_maximum) {
    budget->SpendBytes(address);
    return Failure::Bound(budget->reason());
  }
  // Its kind is the client's: a bound of this transfer, or another failure.
  return {outcome->failure.kind, address + ": " + reason};
}
