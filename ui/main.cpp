// The player's entry: the application object does everything. No argument is read.

#include "ui/ZentropApp.h"

int main() {
    theApp.InitInstance();
    return theApp.ExitCode();
}
