// One HTTP/1.0 or HTTP/1.1 connection: read a head, ask the application, read the body only when
// it asks for one, write the reply, and go on while the connection is persistent.
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/optional/optional.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "http/body_budget.hpp"
#include "http/head_fields.hpp"
#include "http/server.hpp"
#include "http/session.hpp"
#include "http/wire.hpp"
#include "limits/limits.hpp"

namespace service::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using error_code = boost::system::error_code;

// Bodies up to this size are copied behind the reply head and sent as one buffer.
constexpr std::size_t kCopiedBody = 4096;

// The reads that drop what a client still sends after an early reply.
constexpr std::size_t kDrainBytes = 4096;

// Room for a chunk's size line (extensions included), which the parser takes whole, whatever
// the head took of the bound that the trailer shares with it.
constexpr std::size_t kChunkLineBytes = 1024;

// A request body as Beast's parser receives it: into a buffer that draws on the server's budget
// for unfinished bodies, which the session names before the first byte.
struct BudgetBody {
    using value_type = BudgetedBytes;

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            std::size_t taken = 0;
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                if (!body_.append({static_cast<const char*>(buffer.data()), buffer.size()})) {
                    ec = budget_exhausted();
                    return taken;
                }
                taken += buffer.size();
            }
            ec = {};
            return taken;
        }

        void finish(error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

class Http1Session : public std::enable_shared_from_this<Http1Session> {
  public:
    Http1Session(Socket socket, ServerContext context, std::string initial)
        : socket_(std::move(socket)),
          context_(context),
          idle_(context.shared->idle, socket_.native_handle(), context.user()) {
        auto into = buffer_.prepare(initial.size());
        std::memcpy(into.data(), initial.data(), initial.size());
        buffer_.commit(initial.size());
    }

    void start() {
        // Sends that would block say so instead of waiting: see write().
        error_code ignored;
        socket_.non_blocking(true, ignored);
        read_head();
    }

  private:
    void read_head() {
        head_bytes_ = 0;
        // Waiting for a request, or for the rest of a head: nothing is promised to this client
        // yet, so its slot may go to a new one.
        idle_.idle();
        parser_.emplace();
        parser_->header_limit(limits::kHeadBytes);
        // No bound yet: the application's applies only to bodies it reads. (An empty optional
        // would refuse every Content-Length in this Beast.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // What async_read_header does, without its two layers of composed operations on every
        // request. A head already in the buffer (pipelined) is parsed at once.
        if (buffer_.size() == 0) return read_more_head();
        parse_head();
    }

    // Reads what the socket has into the buffer, then carries on with `then`: the head's or the
    // body's next step.
    void read_more(void (Http1Session::*then)(error_code)) {
        socket_.async_read_some(
            buffer_.prepare(beast::read_size(buffer_, 65536)),
            guarded(shared_from_this(), [then](Http1Session& self, error_code ec, std::size_t n) {
                self.buffer_.commit(n);
                (self.*then)(ec);
            }));
    }
    void read_more_head() { read_more(&Http1Session::on_head_bytes); }

    void on_head_bytes(error_code ec) {
        if (ec == asio::error::eof) {
            if (!parser_->got_some()) return on_head(bhttp::error::end_of_stream);
            ec = {};
            parser_->put_eof(ec);  // an unfinished head: partial_message
            return on_head(ec);
        }
        if (ec) return on_head(ec);
        parse_head();
    }

    void parse_head() {
        error_code ec;
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        head_bytes_ += used;
        if (ec == bhttp::error::need_more) return read_more_head();
        if (!ec && !parser_->is_header_done())
            return buffer_.size() ? parse_head() : read_more_head();
        on_head(ec);
    }

    void on_head(error_code ec) {
        idle_.busy();
        if (ec) return fail_head(ec);
        auto& req = parser_->get();
        version_ = req.version();
        keep_alive_ = req.keep_alive();
        head_request_ = req.method() == bhttp::verb::head;
        body_pending_ = !parser_->is_done();
        // Views into the parser's message, which lives until the next request.
        fields_.emplace(version_);
        fields_->request_line(req.method_string(), req.target());
        head_field_bytes_ = 0;
        for (const auto& field : req) {
            fields_->add(field.name_string(), field.value());
            head_field_bytes_ += field_bytes(field);
        }
        if (const auto status = fields_->finish()) return refuse(*status);
        if (fields_->close_after()) keep_alive_ = false;
        act(context_, context_.app.on_head(fields_->head()), *this);
    }

    void fail_head(error_code ec) {
        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
            ec == bhttp::error::partial_message)
            return close();  // the peer went away; nobody to answer
        head_request_ = false;
        version_ = 11;
        refuse(ec == bhttp::error::header_limit ? 431 : 400);
    }

    // Answers a request that is not to be served with `status`, and reads nothing further.
    void refuse(unsigned status) {
        keep_alive_ = false;
        input_left_ = true;  // the rest of what the client sends is not for us to parse
        send({status, kTextPlain, std::string(reason_phrase(status))});
    }

  public:
    // The exchange act() carries outcomes out for: this connection's current request.

    void read_body(ReadBody read) {
        const std::size_t limit = read.limit;
        then_ = std::move(read.then);
        const auto length = fields_->content_length();
        if (length && *length > limit) return body_done(BodyTooLarge{});
        if (!body_pending_) return body_done(BodyBytes{});
        parser_->body_limit(limit);
        parser_->get().body().draw_from(context_.shared->bodies, context_.user(),
                                        length ? *length : limit);
        if (fields_->expect_continue() && version_ >= 11) {
            continue_ = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(
                socket_, asio::buffer(continue_),
                guarded(shared_from_this(), [](Http1Session& self, error_code ec, std::size_t) {
                    if (ec) return self.close();
                    self.read_rest();
                }));
            return;
        }
        read_rest();
    }

    // One job at a time: the next request is not read before its reply is out. Meanwhile a
    // peek watches the socket, so a client that closes (or resets) the connection is known to
    // have left and its job is dropped. A client that only shuts its sending side looks the same
    // and is taken as gone too; bytes of a pipelined request end the watch.
    Waiting begin_job() {
        auto waiting = std::make_shared<std::atomic<bool>>(true);
        socket_.async_receive(asio::buffer(&peeked_, 1), Socket::message_peek,
                              [self = shared_from_this(), waiting](error_code ec, std::size_t) {
                                  if (ec && ec != asio::error::operation_aborted)
                                      waiting->store(false);
                              });
        return waiting;
    }

    Executor executor() { return socket_.get_executor(); }

    // The body has been read whole: the connection can carry the client's next request.
    void refuse_job() { send({503, kTextPlain, std::string(reason_phrase(503))}); }

    auto send_later() {
        return guarded(shared_from_this(), [](Http1Session& self, auto reply) {
            error_code ignored;
            self.socket_.cancel(ignored);  // the peek: the only operation pending meanwhile
            std::optional<Reply> made = reply();
            if (!made) return self.close();
            // The peek may have met the client's end already and used up the readiness that a
            // read of a next request would wait for: that client gets its reply, then the close.
            if (self.client_done()) self.keep_alive_ = false;
            self.send(std::move(*made));
        });
    }

    // Whether the client has shut its sending side or the connection failed: asked without
    // waiting, and without taking a byte.
    bool client_done() {
        char byte;
        const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    void send(Reply reply) {
        using namespace std::string_view_literals;
        // A copy of its own (the log as it was) is held until the reply is out, against the
        // user's share of such bytes.
        if (reply.shared_body) {
            pinned_ = context_.shared->pinned.take(context_.user(), reply.shared_body->size());
            if (!pinned_) reply = {503, kTextPlain, std::string(reason_phrase(503))};
        }
        // A body left unread would be taken for the next request: close instead.
        if (body_pending_ && !parser_->is_done()) {
            keep_alive_ = false;
            input_left_ = true;
        }
        reply_ = std::move(reply);
        const std::string_view body = reply_.body_bytes();
        out_.clear();
        out_ += version_ == 10 ? "HTTP/1.0 "sv : "HTTP/1.1 "sv;
        out_ += Decimal(reply_.status).view();
        out_ += ' ';
        out_ += reason_phrase(reply_.status);
        out_ += "\r\n"sv;
        if (!reply_.content_type.empty()) {
            out_ += "content-type: "sv;
            out_ += reply_.content_type;
            out_ += "\r\n"sv;
        }
        out_ += "content-length: "sv;
        out_ += Decimal(body.size()).view();
        out_ += "\r\ndate: "sv;
        out_ += http_date();
        out_ += "\r\n"sv;
        if (!keep_alive_) {
            out_ += "connection: close\r\n"sv;
        } else if (version_ == 10) {
            out_ += "connection: keep-alive\r\n"sv;
        }
        out_ += "\r\n"sv;
        // A reply to HEAD announces the length of the body it leaves out.
        std::string_view payload = head_request_ ? std::string_view() : body;
        if (payload.size() <= kCopiedBody) {
            // One buffer: a plain send costs the kernel less than a scatter list.
            out_ += payload;
            payload = {};
        }
        write(std::array<asio::const_buffer, 2>{asio::buffer(out_), asio::buffer(payload)});
    }

    void close() {
        idle_.leave();
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

  private:
    // What async_read does, with a bound on what the parser leaves unparsed: it takes a chunk's
    // size line and the trailer only whole, and the trailer shares the head's bound.
    void read_rest() {
        idle_.idle();  // waiting for the client's bytes: its slot may go to a new client
        parser_->eager(true);
        parse_body();
    }

    void parse_body() {
        error_code ec = bhttp::error::need_more;
        std::size_t used = 0;
        if (buffer_.size() > 0) {
            used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
        }
        if (parser_->is_done())
            return on_body(trailer_bytes() > room() ? bhttp::error::header_limit : error_code{});
        if (ec && ec != bhttp::error::need_more) return on_body(ec);
        if (buffer_.size() > std::max(room(), kChunkLineBytes))
            return on_body(bhttp::error::header_limit);
        if (!ec && used > 0 && buffer_.size() > 0) return parse_body();
        read_more_body();
    }

    // What the head left of the bound that its trailer shares.
    std::size_t room() const {
        return limits::kHeadBytes - std::min(head_bytes_, limits::kHeadBytes);
    }

    // A field as the head bound counts it: its line, name, colon, value and line end.
    template <class Field>
    static std::size_t field_bytes(const Field& field) {
        return field.name_string().size() + field.value().size() + 4;
    }

    // The bytes of the trailer's fields, which the parser adds to the head's.
    std::size_t trailer_bytes() const {
        std::size_t all = 0;
        for (const auto& field : parser_->get()) all += field_bytes(field);
        return all - std::min(all, head_field_bytes_);
    }

    void read_more_body() { read_more(&Http1Session::on_body_bytes); }

    void on_body_bytes(error_code ec) {
        if (ec == asio::error::eof) {
            ec = {};
            parser_->put_eof(ec);  // an unfinished body: partial_message
            return on_body(ec ? ec : bhttp::error::partial_message);
        }
        if (ec) return on_body(ec);
        parse_body();
    }

    void on_body(error_code ec) {
        idle_.busy();
        // Past a bound that is not the application's: refused here, as a head past it would be.
        if (ec == bhttp::error::header_limit || ec == budget_exhausted()) {
            then_ = {};
            parser_->get().body().take();  // its share of the budget goes back now
            return refuse(ec == bhttp::error::header_limit ? 431 : 503);
        }
        if (ec == bhttp::error::body_limit) return body_done(BodyTooLarge{});
        if (ec) return body_done(BodyReadError{ec.message()});
        body_pending_ = false;
        body_done(BodyBytes{parser_->get().body().take()});
    }

    void body_done(Body body) { act(context_, std::exchange(then_, {})(std::move(body)), *this); }

    // A reply nearly always fits the socket's buffer: one send on the spot, and an asynchronous
    // write only for what it leaves over.
    void write(const std::array<asio::const_buffer, 2>& buffers) {
        error_code failed;
        const std::size_t sent = socket_.write_some(buffers, failed);
        if (failed && failed != asio::error::would_block && failed != asio::error::try_again)
            return close();
        beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
        rest.consume(sent);
        if (beast::buffer_bytes(rest) > 0) {
            return asio::async_write(
                socket_, rest,
                guarded(shared_from_this(),
                        [](Http1Session& self, error_code ec, std::size_t) { self.on_sent(ec); }));
        }
        if (buffer_.size() == 0) return on_sent({});
        // Pipelined requests wait their turn on the executor rather than nest on the stack.
        asio::post(socket_.get_executor(),
                   guarded(shared_from_this(), [](Http1Session& self) { self.on_sent({}); }));
    }

    void on_sent(error_code ec) {
        reply_.shared_body.reset();  // an idle connection keeps no old snapshot alive
        pinned_.release();
        if (ec) return close();
        if (!keep_alive_) return input_left_ || buffer_.size() > 0 || unread() ? linger() : close();
        read_head();
    }

    bool unread() {
        error_code ignored;
        return socket_.available(ignored) > 0;
    }

    // Closing a socket with input unread makes the kernel send a reset, and a client still
    // sending its body would see that instead of our reply. So: end our side, drop what still
    // comes until the client closes too or a bound is reached, then close.
    void linger() {
        idle_.idle();  // only the client's end is awaited now
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        // What comes now is dropped: a small buffer will do, and the one that held the request
        // goes back now rather than when the client is done.
        buffer_.consume(buffer_.size());
        buffer_.shrink_to_fit();
        // The drain and its deadline are pending at once: their handlers take turns on a strand.
        auto strand = asio::make_strand(socket_.get_executor());
        linger_timer_.emplace(strand, limits::kLingerTime);
        linger_timer_->async_wait(
            guarded(shared_from_this(), [](Http1Session& self, error_code ec) {
                if (!ec) self.close();
            }));
        asio::dispatch(strand, guarded(shared_from_this(),
                                       [strand](Http1Session& self) { self.drain(strand, 0); }));
    }

    void drain(const asio::strand<Executor>& strand, std::size_t dropped) {
        socket_.async_read_some(
            buffer_.prepare(kDrainBytes),
            asio::bind_executor(strand, guarded(shared_from_this(),
                                                [strand, dropped](Http1Session& self, error_code ec,
                                                                  std::size_t n) {
                                                    if (ec || dropped + n >= limits::kLingerBytes) {
                                                        self.linger_timer_->cancel();
                                                        return self.close();
                                                    }
                                                    self.drain(strand, dropped + n);
                                                })));
    }

    Socket socket_;
    const ServerContext context_;
    IdleEntry idle_;  // after socket_: leaves the list before the descriptor closes
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<BudgetBody>> parser_;
    std::size_t head_bytes_ = 0;        // what the current request's head took of the buffer
    std::size_t head_field_bytes_ = 0;  // what its fields count, as field_bytes() counts
    unsigned version_ = 11;
    bool keep_alive_ = true;
    bool head_request_ = false;
    bool body_pending_ = false;
    bool input_left_ = false;  // a reply went out before the request was read to its end
    std::optional<asio::basic_waitable_timer<std::chrono::steady_clock,
                                             asio::wait_traits<std::chrono::steady_clock>,
                                             asio::strand<Executor>>>
        linger_timer_;
    std::optional<HeadFields> fields_;   // the current request's
    std::function<Outcome(Body)> then_;  // what takes the current request's body
    std::string continue_, out_;
    char peeked_ = 0;      // where the peek during a job lands; never read
    Reply reply_;          // the reply being sent, kept until it is out
    Shares::Held pinned_;  // what its own copy of a body takes of the user's share
};

}  // namespace

void run_http1(Socket socket, ServerContext context, std::string initial) {
    auto session = std::make_shared<Http1Session>(std::move(socket), context, std::move(initial));
    guarded(session, [](Http1Session& self) { self.start(); })();
}

}  // namespace service::http
