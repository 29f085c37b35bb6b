// The application context is built on a thread of its own with an 8 MiB stack; a thread that
// cannot start stops the start with the system's reason.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/startup/context_thread.h"

using namespace vorn::startup;

namespace {

// Stands in for pthread_create and returns EAGAIN, the resource-shortage code, without starting
// anything.
int refuse_again(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

// Filled from inside the work. main starts true so that work which never ran cannot pass the
// off-the-caller's-thread check.
struct SeenThread {
    bool ran = false;
    bool main = true;
    std::string name;
    std::size_t stack = 0;
};

SeenThread look_around(pthread_t caller) {
    SeenThread seen;
    seen.ran = true;
    seen.main = pthread_equal(pthread_self(), caller) != 0;
    // Linux thread names hold at most 15 characters plus the terminator, hence the 16-byte buffer.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    pthread_attr_t attributes;
    // If the attributes of the running thread cannot be read, stack stays 0 and the test's size
    // check fails.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &seen.stack);
        pthread_attr_destroy(&attributes);
    }
    return seen;
}

}

TEST(ContextThread, WorkRunsOnANamedThreadWithTheStackAskedForAndIsDoneOnReturn) {
    const pthread_t caller = pthread_self();
    SeenThread seen;
    ASSERT_TRUE(run_on_own_thread(kContextThreadName, kContextStackBytes, [&] { seen = look_around(caller); }).ok());
    EXPECT_TRUE(seen.ran);
    EXPECT_FALSE(seen.main);
    EXPECT_EQ(seen.name, "create-context");
    // The check is greater-or-equal because the system may round the requested stack size up.
    EXPECT_GE(seen.stack, 8u * 1024 * 1024);
}

TEST(ContextThread, AThreadThatCannotStartFailsWithTheSystemsReasonAndRunsNothing) {
    bool ran = false;
    auto started = run_on_own_thread(
        "x", kContextStackBytes, [&] { ran = true; }, refuse_again);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), std::strerror(EAGAIN));
    EXPECT_FALSE(ran);

    // The context builder puts the stack size in front of the system's reason in its error.
    auto context = build_context_on_thread(refuse_again);
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(context.error(), std::string("unable to create thread with 8MiB stack: ") + std::strerror(EAGAIN));
}

// An exception thrown by the work does not reach the caller: the run still reports success, and a
// second run on a new thread works as usual.
TEST(ContextThread, WhatTheWorkThrowsStaysOnItsThread) {
    bool after = false;
    EXPECT_TRUE(run_on_own_thread("x", kContextStackBytes, [] { throw std::runtime_error("boom"); }).ok());
    EXPECT_TRUE(run_on_own_thread("x", kContextStackBytes, [&] { after = true; }).ok());
    EXPECT_TRUE(after);
}

TEST(ContextThread, TheEmbeddedContextIsBuiltAndHandedBack) {
    auto context = build_context_on_thread();
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_FALSE(context->config.identifier.empty());
    EXPECT_FALSE(context->capabilities.empty());
}
