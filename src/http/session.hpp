// The plumbing both protocol sessions share between the application's decisions and the wire:
// carrying out an Outcome, and running a job away from the I/O threads.
#pragma once

#include <atomic>
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "http/server.hpp"

namespace service::http {

// Cleared by the connection when the client stops waiting for a job's reply (its stream was
// reset, its connection closed); read on the blocking pool.
using Waiting = std::shared_ptr<std::atomic<bool>>;

// Runs `job` on the blocking pool, then hands its reply to `deliver` on `executor`: the
// connection's own executor or strand, where the session's other handlers run. A job whose client
// stopped waiting before the pool got to it is not run: `deliver` gets nothing.
template <class JobExecutor, class Deliver>
void run_blocking(asio::thread_pool& pool, const JobExecutor& executor, Job job, Waiting waiting,
                  Deliver deliver) {
    asio::post(pool, [executor, job = std::move(job), waiting = std::move(waiting),
                      deliver = std::move(deliver)]() mutable {
        std::optional<Reply> reply;
        if (waiting->load()) reply = job.run([&waiting] { return waiting->load(); });
        asio::post(executor, [deliver = std::move(deliver), reply = std::move(reply)]() mutable {
            deliver(std::move(reply));
        });
    });
}

// Carries out the application's outcome for one exchange (an HTTP/1 request, an HTTP/2 stream).
// The exchange provides:
//   send(Reply)   sends a reply now;
//   read_body(r)  starts reading the request body, which then goes to r.then;
//   begin_job()   the flag its client clears on leaving; nothing when the connection may queue
//                 no more jobs (the exchange has refused it then);
//   executor()    where a job's reply comes back to;
//   send_later()  what sends a job's reply there (nothing: the job was dropped), holding the
//                 session alive meanwhile.
template <class Exchange>
void act(const ServerContext& context, Outcome&& outcome, Exchange&& exchange) {
    if (auto* reply = std::get_if<Reply>(&outcome)) return exchange.send(std::move(*reply));
    if (auto* read = std::get_if<ReadBody>(&outcome)) return exchange.read_body(std::move(*read));
    Waiting waiting = exchange.begin_job();
    if (!waiting) return;
    run_blocking(context.blocking, exchange.executor(), std::get<Job>(std::move(outcome)),
                 std::move(waiting), exchange.send_later());
}

}  // namespace service::http
