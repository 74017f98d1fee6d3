#pragma once
// The async toolkit the engine and the relay are written with, on Boost.Asio coroutines over a
// multi-threaded io_context. Written here because Asio lacks these: channels that close when the
// last sender goes and wake a waiting receiver, a FIFO mutex with a timed lock, a semaphore with
// try and timed acquire, a latest-value watch, a loop's one inbox (mailbox), and tasks that can be aborted and joined.
//
// With g++ 12, never write a lambda, a braced temporary or a std::function temporary inside a
// co_await expression: it is destroyed twice. Name it first, then co_await.

#include "common/async/channel.hpp"
#include "common/async/mailbox.hpp"
#include "common/async/mutex.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "common/async/semaphore.hpp"
#include "common/async/task.hpp"
#include "common/async/watch.hpp"
