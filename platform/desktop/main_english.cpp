// ironfury: the English edition.
#include "editions/editions.h"
#include "platform/desktop/net_program.h"

// Passes the arguments and the English edition's identity to the shared run, returning its status.
int main(int argc, char** argv) {
  using namespace ironfury;
  return net::runNetworkedProgram(argc, argv, {"ironfury", kEnglishEdition, kEnglishMatch, net::EditionId::English});
}
