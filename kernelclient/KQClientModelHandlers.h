// The kernel client's answers that come from its in-memory model (kernelclient/model): one
// handler per operation, which parses the request structure, calls the model and packages
// the result structure.
#pragma once

#include <memory>
#include <string>

#include "KQWebKernelServer/classes/KQTypes.h"

class KQData;

namespace kqmodel {
class ShapeKernel;
}

namespace kqclient {

// Makes the process's model, whose file names resolve under `directory` (the dir= value
// of the command line; empty refuses every file operation). Called once at start; without
// it the model is made on first use with no directory.
void SetModelDirectory(const std::string& directory);

// Gives the process's model (this one and every one made later) real geometry; null
// takes it away again (the reference client never sets one).
void SetShapeKernel(std::shared_ptr<kqmodel::ShapeKernel> shapes);

// The file in the model's directory that holds the reason of a refusal: when the model
// refuses a request (it logs a "Model:" line), the client writes that line's reason there
// before it answers, and removes the file when the next request arrives, so a host that
// reads it right after a refused call gets the reason of that call. A name no user file
// can have (those begin with a letter or a digit).
inline constexpr const char* kRefusalReasonFile = "_refusal.txt";

// Removes the refusal reason file of the request before (a request the model does not
// answer calls it; AnswerModelRequest does it itself).
void ForgetRefusal();

// True when the request's operation is answered by the model; `answer` is then its result
// message (the operation's failure result, with a log line, when the request does not
// parse), whose source window is `self`. False for every other operation code.
bool AnswerModelRequest(const KQData& request, KQHWND self, KQData*& answer);

} // namespace kqclient
