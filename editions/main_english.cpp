// ironfury: the English edition.
#include "editions/editions.h"
#include "editions/program.h"

int main() { return ironfury::runProgram("ironfury", ironfury::kEnglishEdition); }
