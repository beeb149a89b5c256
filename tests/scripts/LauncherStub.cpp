// Stands in for the launcher in the demo installation script's test: notes its process id
// in the file "starts" of its working folder, then waits until it is ended.
#include <unistd.h>

#include <fstream>

int main()
{
    std::ofstream("starts", std::ios::app) << ::getpid() << '\n';
    for (;;)
        ::pause();
}
