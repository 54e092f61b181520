// The main of the stream engine's tests.
#include "support.h"

int main(int argc, char** argv)
{
    return tessivo::test::run_player_tests(argc, argv);
}
