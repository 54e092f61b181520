// The stops of the guarded cell: a conflicting access or a use off the main thread.
#include "app/guarded.h"

#include <cstdio>
#include <cstdlib>

namespace tessivo::app::detail {

namespace {

const char* verb(Access access)
{
    return access == Access::read ? "read" : "change";
}

const char* held_as(Access access)
{
    return access == Access::read ? "being read" : "being changed";
}

} // namespace

void guarded_conflict(const char* name, Access wanted, Access held)
{
    std::fprintf(stderr, "tessivo: conflicting access to the guarded cell \"%s\": cannot %s it while it is %s\n",
        name, verb(wanted), held_as(held));
    std::fflush(stderr);
    std::abort();
}

void guarded_wrong_thread(const char* name)
{
    std::fprintf(stderr, "tessivo: the guarded cell \"%s\" was used off the main thread\n", name);
    std::fflush(stderr);
    std::abort();
}

} // namespace tessivo::app::detail
