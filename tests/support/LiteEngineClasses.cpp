// The engine classes the test provider names (see LiteVexProvider.h).
#include "LiteClasses.h"

namespace vex::test {

TCRConnectionClass LiteConnectionClass() { return &TSQLiteConnection::StaticClass(); }
TSQLParserClass LiteParserClass() { return &TLiteParser::StaticClass(); }
int LiteStaticLibraryProp() { return prStaticLibrary; }
int LiteASCIIDataBaseProp() { return prASCIIDataBase; }

}  // namespace vex::test
