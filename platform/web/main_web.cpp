// The browser build's entry: the page's address chooses the edition (?edition=it for the Italian one).
#include "editions/editions.h"
#include "platform/web/web_program.h"

extern "C" int ironfury_page_edition();  // 1 for the Italian edition

int main() {
  return ironfury::runWebProgram(ironfury_page_edition() == 1 ? ironfury::kItalianEdition : ironfury::kEnglishEdition);
}
