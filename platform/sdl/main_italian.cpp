// ironfury_it: the Italian edition.
#include "editions/editions.h"
#include "platform/sdl/program.h"

int main() { return ironfury::runProgram("ironfury_it", ironfury::kItalianEdition); }
