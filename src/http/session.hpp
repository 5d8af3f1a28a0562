// The plumbing both protocol sessions share between the application's decisions and the wire:
// carrying out an Outcome, running a job away from the I/O threads, and keeping an exception
// within the connection it was thrown for.
#pragma once

#include <atomic>
#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "http/server.hpp"

namespace service::http {

// One line on standard error for an exception that ended a connection.
void report_connection_failure(std::exception_ptr failure) noexcept;

// A handler of one connection's session: calls handler(session, args...). An exception that
// escapes it closes that connection alone, reported in one line; the I/O thread and every other
// connection go on. Every handler a session gives the io_context goes through here.
template <class Session, class Handler>
auto guarded(std::shared_ptr<Session> session, Handler handler) {
    return [session = std::move(session), handler = std::move(handler)](auto&&... args) mutable {
        try {
            handler(*session, std::forward<decltype(args)>(args)...);
        } catch (...) {
            report_connection_failure(std::current_exception());
            session->close();
        }
    };
}

// Cleared by the connection when the client stops waiting for a job's reply (its stream was
// reset, its connection closed); read on the blocking pool.
using Waiting = std::shared_ptr<std::atomic<bool>>;

// Runs `job` on `pool`, then hands `deliver` on `executor` (the connection's own
// executor or strand, where the session's other handlers run) a function that gives its reply,
// nothing when the job was dropped, or throws what the job threw: a guarded `deliver` then closes
// that connection alone. A job whose client stopped waiting before the pool got to it is not run.
template <class JobExecutor, class Deliver>
void run_blocking(Pool& pool, const JobExecutor& executor, Job job, Waiting waiting,
                  Deliver deliver, std::shared_ptr<Shares::Held> place = nullptr) {
    pool.post([executor, job = std::move(job), waiting = std::move(waiting),
               deliver = std::move(deliver), place = std::move(place)]() mutable {
        std::optional<Reply> reply;
        std::exception_ptr failure;
        try {
            if (waiting->load()) reply = job.run([&waiting] { return waiting->load(); });
        } catch (...) {
            failure = std::current_exception();
        }
        place.reset();  // the start has run: its place is free before its reply leaves
        asio::post(executor, [deliver = std::move(deliver), reply = std::move(reply),
                              failure = std::move(failure)]() mutable {
            deliver([&]() -> std::optional<Reply> {
                if (failure) std::rethrow_exception(failure);
                return std::move(reply);
            });
        });
    });
}

// Carries out the application's outcome for one exchange (an HTTP/1 request, an HTTP/2 stream).
// The exchange provides:
//   send(Reply)   sends a reply now;
//   read_body(r)  starts reading the request body, which then goes to r.then;
//   begin_job()   the flag its client clears on leaving; nothing when the connection may queue
//                 no more jobs (the exchange has refused it then);
//   refuse_job()  refuses a start the server has no place for (HTTP/1: 503; HTTP/2:
//                 REFUSED_STREAM: nothing was done, the client may retry);
//   executor()    where a job's reply comes back to;
//   send_later()  what sends a job's reply there, holding the session alive meanwhile: it is
//                 called with a function that gives the reply (nothing: the job was dropped).
template <class Exchange>
void act(const ServerContext& context, Outcome&& outcome, Exchange&& exchange) {
    if (auto* reply = std::get_if<Reply>(&outcome)) return exchange.send(std::move(*reply));
    if (auto* read = std::get_if<ReadBody>(&outcome)) return exchange.read_body(std::move(*read));
    Job job = std::get<Job>(std::move(outcome));
    if (job.lane == Lane::stop) {
        Waiting waiting = exchange.begin_job();
        if (!waiting) return;
        return run_blocking(context.shared->stop_lane, exchange.executor(), std::move(job),
                            std::move(waiting), exchange.send_later());
    }
    // Refused at once past the bound: a start held back would hold its client's connection and
    // an open file for as long as the starts before it take, and those may never end.
    Shares::Held place = context.shared->starts.take(context.user(), 1);
    if (!place) return exchange.refuse_job();
    Waiting waiting = exchange.begin_job();
    if (!waiting) return;
    run_blocking(context.shared->blocking, exchange.executor(), std::move(job), std::move(waiting),
                 exchange.send_later(), std::make_shared<Shares::Held>(std::move(place)));
}

}  // namespace service::http
