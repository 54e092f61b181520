// Background jobs and guarded cells: one value from a worker to the main loop, and checked accesses.
#include "app/background.h"
#include "app/guarded.h"
#include "common/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tessivo;
using namespace tessivo::app;

namespace {

// Records on which thread it was released.
struct Tracer {
    explicit Tracer(std::promise<std::thread::id>* released) : released(released) {}
    // A promise can be set once, so a copy, whose destructor would set it again, must not exist.
    // Declaring this also rules out moves, so tests hold a Tracer through a smart pointer.
    Tracer(const Tracer&) = delete;
    ~Tracer() { released->set_value(std::this_thread::get_id()); }
    std::promise<std::thread::id>* released;
};

// A private main context, the thread-default one for the test's length, and
// a main loop iterated until a condition holds. The deadline only ends a
// broken test instead of hanging it.
class Jobs : public testing::Test {
protected:
    // Making the private context the thread default lets jobs started from this thread deliver to
    // it, apart from the global default context.
    Jobs() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~Jobs() override
    {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Runs fn as a handler of the main loop, the way every caller starts jobs.
    template <typename F>
    void in_handler(F fn)
    {
        // The C callback takes a bare pointer, so the callable moves to the heap. The destroy
        // function given with it deletes it once the source is removed, whether or not it ran.
        auto* boxed = new F(std::move(fn));
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle,
            [](gpointer data) -> gboolean {
                (*static_cast<F*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<F*>(data); });
        g_source_attach(idle, context_);
        // The context keeps its own reference after the attach, so the local one can go.
        g_source_unref(idle);
    }

    template <typename Pred>
    bool spin_until(Pred done)
    {
        // The deadline source writes to this local, so the source must be destroyed before the
        // function returns.
        bool expired = false;
        GSource* deadline = g_timeout_source_new_seconds(20);
        g_source_set_callback(deadline,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(deadline, context_);
        // The iteration blocks until something is ready; the deadline is attached to the same
        // context, so it can also wake a loop where nothing else happens.
        while (!done() && !expired)
            g_main_context_iteration(context_, TRUE);
        g_source_destroy(deadline);
        g_source_unref(deadline);
        // The condition is asked once more, so a value that arrived together with the deadline
        // still counts as success.
        return done();
    }

    // Dispatches whatever is ready without waiting.
    void drain()
    {
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }

    GMainContext* context_;
    const std::thread::id main_thread_ = std::this_thread::get_id();
};

TEST_F(Jobs, DeliversEachValueOrErrorExactlyOnce)
{
    struct Case {
        Result<int> value;
    };
    // The failing case wraps a cause in a message for the user; the check below expects the outer
    // message.
    const std::vector<Case> cases = { { 42 }, { fail("Connessione rifiutata", Error("connect(): refused")) } };

    for (const auto& c : cases) {
        std::vector<Result<int>> received;
        std::vector<std::thread::id> threads;
        in_handler([&, value = c.value] {
            run_in_background([value] { return value; },
                [&](Result<int> got) {
                    received.push_back(std::move(got));
                    threads.push_back(std::this_thread::get_id());
                });
        });
        ASSERT_TRUE(spin_until([&] { return !received.empty(); }));
        // A second delivery of the same value would be dispatched here and break the size check
        // that follows.
        drain();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(threads.front(), main_thread_);
        if (c.value) {
            EXPECT_EQ(received.front(), 42);
        } else {
            ASSERT_FALSE(received.front());
            EXPECT_EQ(received.front().error().message(), "Connessione rifiutata");
        }
    }
}

TEST_F(Jobs, ContinuationRunsOnlyAfterTheStartingHandlerReturned)
{
    // The work fails at once and its inputs are gone before the handler ends,
    // so the value is (about to be) in the channel while the handler still runs.
    bool handler_returned = false;
    // Empty means that the continuation has not run, which a plain bool could not tell apart from
    // having run too early.
    std::optional<bool> seen_returned;
    in_handler([&] {
        std::latch inputs_released(1);
        // The deleter counts the latch down when the last copy of the pointer goes. It frees
        // nothing, since the latch lives on the handler's stack.
        auto input = std::shared_ptr<std::latch>(&inputs_released, [](std::latch* l) { l->count_down(); });
        run_in_background([input]() -> Result<int> { return fail("Timeout"); },
            [&](Result<int>) { seen_returned = handler_returned; });
        // The handler gives up its own copy first; otherwise the wait below would never end, as
        // the latch opens only with the last copy.
        input.reset();
        inputs_released.wait();
        handler_returned = true;
    });
    ASSERT_TRUE(spin_until([&] { return seen_returned.has_value(); }));
    EXPECT_TRUE(*seen_returned);
}

TEST_F(Jobs, WorkThatThrowsEndsTheJobWithoutRunningAnything)
{
    // The spawner made its button insensitive; nothing may change it back.
    Guarded<bool> sensitive("sensitive", true);
    bool ran = false;
    std::promise<std::thread::id> released;
    // The Tracer is moved into the continuation, which becomes its sole owner. Its release
    // therefore tells that the job is over, even though the continuation never ran.
    auto captured = std::make_shared<Tracer>(&released);
    auto ended = released.get_future();

    in_handler([&, captured = std::move(captured)]() mutable {
        sensitive.set(false);
        run_in_background([]() -> Result<int> { throw std::runtime_error("stopped abnormally"); },
            [&, captured = std::move(captured)](Result<int>) {
                ran = true;
                sensitive.set(true);
            });
    });
    // Polls without blocking, because the release has to happen on this thread while the loop is
    // being iterated.
    ASSERT_TRUE(spin_until([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    drain();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(sensitive.get());
    EXPECT_EQ(ended.get(), main_thread_);
}

TEST_F(Jobs, CapturesGoOnTheMainThreadAndInputsOnTheWorker)
{
    auto state = std::make_shared<int>(0);
    // The count before the job is the reference: getting back to it proves that the continuation
    // and its captured copy are gone.
    const auto baseline = state.use_count();
    std::promise<std::thread::id> input_released;
    auto input_gone = input_released.get_future();
    int value = 0;

    in_handler([&] {
        // A unique_ptr makes the work move-only, so this also requires that jobs accept callables
        // that cannot be copied.
        auto input = std::make_unique<Tracer>(&input_released);
        run_in_background([input = std::move(input)] { return 7; },
            [state, &value](int v) {
                *state = v;
                value = v;
            });
    });
    ASSERT_TRUE(spin_until([&] { return value == 7; }));
    EXPECT_EQ(state.use_count(), baseline);
    // Getting the thread id waits until the input has been released, so no further spinning is
    // needed.
    EXPECT_NE(input_gone.get(), main_thread_);
}

TEST_F(Jobs, TwoJobsCompleteInTheOrderTheirValuesArrive)
{
    // The first job waits until the second one's continuation has run.
    std::vector<std::string> order;
    auto first_may_finish = std::make_shared<std::promise<void>>();

    in_handler([&] {
        // This job blocks its worker until the second continuation has run, so the test passes
        // only if both jobs can run at the same time.
        run_in_background([gate = first_may_finish->get_future().share()] {
            gate.wait();
            return std::string("first");
        },
            [&](std::string v) { order.push_back(v); });
        run_in_background([] { return std::string("second"); },
            [&, first_may_finish](std::string v) {
                order.push_back(v);
                first_may_finish->set_value();
            });
    });
    ASSERT_TRUE(spin_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string> { "second", "first" }));
}

TEST_F(Jobs, InputsAreCopiesTakenWhenTheJobStarts)
{
    auto page_token = make_shared_cell<std::optional<std::string>>("page_profile_token", "profile_1");
    std::optional<std::string> sent;

    in_handler([&] {
        auto token = page_token->get();
        std::promise<void> go;
        // The gate holds the work back until the cell has changed; a job that read the cell late
        // would then send "profile_2".
        auto gate = go.get_future().share();
        run_in_background([token, gate] {
            gate.wait();
            return token;
        },
            [&](std::optional<std::string> v) { sent = std::move(v); });
        page_token->set("profile_2");
        // The promise dies with the handler, but the worker's shared future keeps the result
        // alive.
        go.set_value();
    });
    ASSERT_TRUE(spin_until([&] { return sent.has_value(); }));
    EXPECT_EQ(sent, "profile_1");
    EXPECT_EQ(page_token->get(), "profile_2");
}

TEST_F(Jobs, ValueIsDroppedOnTheWorkerWhenTheMainContextIsGone)
{
    GMainContext* doomed = g_main_context_new();
    // Pushed on top of the fixture's context, so the job below is tied to this one, and it has to
    // be popped before the fixture pops its own.
    g_main_context_push_thread_default(doomed);

    std::promise<void> go;
    std::promise<std::thread::id> value_released;
    std::promise<std::thread::id> captures_released;
    auto value_gone = value_released.get_future();
    auto captures_gone = captures_released.get_future();
    bool ran = false;

    run_in_background([gate = go.get_future().share(), &value_released] {
        gate.wait();
        return std::make_shared<Tracer>(&value_released);
    },
        [&ran, capture = std::make_shared<Tracer>(&captures_released)](std::shared_ptr<Tracer>) { ran = true; });

    g_main_context_pop_thread_default(doomed);
    // Dropping the last reference destroys the context while the work still waits at the gate, so
    // the captures are released here without a delivery.
    g_main_context_unref(doomed);
    EXPECT_EQ(captures_gone.get(), main_thread_);

    // Opened only now, so the value is certain to appear after its destination has gone.
    go.set_value();
    EXPECT_NE(value_gone.get(), main_thread_);
    EXPECT_FALSE(ran);
}

TEST(GuardedCell, ManyReadersAtOnceAndOneWriterAfterThem)
{
    Guarded<std::vector<std::string>> row_ids("row_ids", { "a", "b" });
    {
        auto first = row_ids.read();
        auto second = row_ids.read();
        EXPECT_EQ(first->size(), 2u);
        EXPECT_EQ(row_ids.with_read([](const auto& ids) { return ids.front(); }), "a");
        // Equal addresses show that readers look at the stored value itself and not at copies.
        EXPECT_EQ(&*first, &*second);
    }
    // The two readers ended with the block above; a write while one of them lived would stop the
    // program.
    row_ids.with_write([](auto& ids) { ids.push_back("c"); });
    EXPECT_EQ(row_ids.get().size(), 3u);
}

TEST(GuardedCell, OldValueIsReleasedAfterTheAccessEnded)
{
    // Releasing a Player may come back into the cell that held it.
    struct Reader {
        Guarded<std::shared_ptr<Reader>>* cell = nullptr;
        bool* read_back = nullptr;
        // Reads the cell while being released. If set destroyed the old value with its write
        // access still open, this read would stop the program.
        ~Reader()
        {
            if (cell) {
                (void)cell->read();
                *read_back = true;
            }
        }
    };
    Guarded<std::shared_ptr<Reader>> player("player");
    bool read_back = false;
    auto first = std::make_shared<Reader>();
    first->cell = &player;
    first->read_back = &read_back;
    // The cell was empty, so storing the first Reader releases nothing and the flag stays false.
    player.set(std::move(first));
    ASSERT_FALSE(read_back);
    player.set(nullptr);
    EXPECT_TRUE(read_back);
}

TEST(GuardedCellDeath, ConflictingAccessStopsTheProgramNamingTheCell)
{
    // The threadsafe style runs each death test in a freshly started process, which keeps it
    // reliable when threads exist, as in the last check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Guarded<int> wall_page("wall_page", 0);
    // The statement runs in the child process, so its accesses leave this cell untouched and the
    // next checks can use it again.
    EXPECT_DEATH(
        {
            auto reading = wall_page.read();
            auto writing = wall_page.write();
        },
        "guarded cell \"wall_page\": cannot change it while it is being read");
    EXPECT_DEATH(
        {
            auto writing = wall_page.write();
            auto reading = wall_page.read();
        },
        "guarded cell \"wall_page\": cannot read it while it is being changed");
    // The inner set asks for a second write access while with_write still holds the first.
    EXPECT_DEATH(wall_page.with_write([&](int&) { wall_page.set(1); }),
        "guarded cell \"wall_page\": cannot change it while it is being changed");
#ifndef NDEBUG
    // The thread check is expected in debug builds, so the test is left out where NDEBUG is
    // defined.
    EXPECT_DEATH(std::thread([&] { (void)wall_page.get(); }).join(),
        "guarded cell \"wall_page\" was used off the main thread");
#endif
}

} // namespace
