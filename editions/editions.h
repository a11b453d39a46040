// The two constant Edition records, one for each program.
#pragma once

#include "fight/match_style.h"
#include "game/edition.h"

namespace ironfury {

extern const Edition kEnglishEdition;
extern const Edition kItalianEdition;
extern const MatchStyle kEnglishMatch;
extern const MatchStyle kItalianMatch;

}  // namespace ironfury
