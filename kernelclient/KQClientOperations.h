// The kernel client's answers: one handler per operation code, in one table.
#pragma once

#include "KQWebKernelServer/classes/KQTypes.h"

class KQData;

namespace kqclient {

// Answers one request with a new result message of the request's operation and request
// id, whose source window is `self`; the caller sends it back to the request's source
// window. A request that does not parse gets its operation's failure result (flag false,
// number 0); a request of an operation the client does not know gets a 12-byte flag
// result with flag false that carries the request's code. Either way a line is logged.
// Null only when no answer can be made at all (a body too short to carry a request id).
KQData* AnswerRequest(const KQData& request, KQHWND self);

} // namespace kqclient
