// The plumbing both protocol sessions share between the application's decisions and the wire:
// carrying out an Outcome, running a job away from the I/O threads, and keeping an exception
// within the connection it was thrown for.
#pragma once

#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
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

// Runs `job` on the blocking pool, then hands `deliver` on `executor` (the connection's own
// executor or strand, where the session's other handlers run) a function that gives its reply,
// or throws what the job threw: a guarded `deliver` then closes that connection alone.
template <class JobExecutor, class Deliver>
void run_blocking(asio::thread_pool& pool, const JobExecutor& executor, Job job, Deliver deliver) {
    asio::post(pool, [executor, job = std::move(job), deliver = std::move(deliver)]() mutable {
        Reply reply;
        std::exception_ptr failure;
        try {
            reply = job.run();
        } catch (...) {
            failure = std::current_exception();
        }
        asio::post(executor,
                   [deliver = std::move(deliver), reply = std::move(reply), failure]() mutable {
                       deliver([&]() -> Reply {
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
//   executor()    where a job's reply comes back to;
//   send_later()  what sends a job's reply there, holding the session alive meanwhile: it is
//                 called with a function that gives the reply.
template <class Exchange>
void act(const ServerContext& context, Outcome&& outcome, Exchange&& exchange) {
    if (auto* reply = std::get_if<Reply>(&outcome)) return exchange.send(std::move(*reply));
    if (auto* read = std::get_if<ReadBody>(&outcome)) return exchange.read_body(std::move(*read));
    run_blocking(context.blocking, exchange.executor(), std::get<Job>(std::move(outcome)),
                 exchange.send_later());
}

}  // namespace service::http
