// The game shell's program entry: the application object runs start-up, the loop and
// the exit sequence.
#include "ShellApp.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The arguments as the process received them; GTK takes none of them away.
    const std::vector<std::string> args(argv, argv + argc);
    gtk_init(nullptr, nullptr);
    zor::shell::CShellApp theApp;
    if (theApp.InitInstance(args)) theApp.Run();
    return theApp.ExitInstance();
}
