// The programs' entry with their command line: play here, serve, join or watch.
#pragma once

#include "fight/match_style.h"
#include "game/edition.h"
#include "platform/net/messages.h"

namespace ironfury::net {

// What the entry of one program knows about its edition.
struct ProgramIdentity {
  const char* name = "ironfury";
  const Edition& edition;
  const MatchStyle& match;  // in a match, each machine moves only its own fighter with these keys
  EditionId id = EditionId::English;
};

// Runs the program as its arguments say; returns the exit status (2 for a command line it cannot read).
int runNetworkedProgram(int argc, char** argv, const ProgramIdentity& program);

}  // namespace ironfury::net
