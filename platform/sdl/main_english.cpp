// ironfury: the English edition.
#include "editions/editions.h"
#include "platform/sdl/program.h"

int main() { return ironfury::runProgram("ironfury", ironfury::kEnglishEdition); }
