// One HTTP/2 connection with prior knowledge: nghttp2 parses and frames; every stream is a
// request of its own, answered as soon as its reply is ready, in any order.
#include <nghttp2/nghttp2.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <forward_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "http/body_budget.hpp"
#include "http/head_fields.hpp"
#include "http/server.hpp"
#include "http/session.hpp"
#include "http/wire.hpp"
#include "limits/limits.hpp"

namespace service::http {

namespace {

using error_code = boost::system::error_code;

// An nghttp2 call's result: an error fails the connection, as a session's exception does.
void check(int rv, const char* call) {
    if (rv < 0) throw std::runtime_error(std::string(call) + ": " + nghttp2_strerror(rv));
}

struct DeleteSession {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
struct DeleteCallbacks {
    void operator()(nghttp2_session_callbacks* callbacks) const {
        nghttp2_session_callbacks_del(callbacks);
    }
};

// One request/reply exchange; nghttp2 holds it as its stream's user data.
struct Stream {
    explicit Stream(int32_t stream_id) : id(stream_id) {}

    int32_t id;
    HeadFields fields{20};
    std::forward_list<std::string> kept;  // the field values `fields` refers to
    std::size_t head_bytes = 0;
    std::size_t kept_bytes = 0;  // what `kept` holds, as the connection's bound counts it
    bool refused = false;        // past the connection's bound: its fields are dropped
    bool wants_body = false;     // the application asked for the body
    ReadBody read{};             // what it asked: the bound, and what takes the body
    BudgetedBytes received;      // the body so far, drawn from the server's budget
    // The reply and the header values nghttp2 points into, kept until nghttp2 has sent them.
    Reply reply;
    Decimal status{0}, content_length{0};
    std::string date;
    std::size_t sent = 0;  // bytes of the reply body handed to nghttp2
    bool pinned = false;   // the reply's own copy of its body is counted (Http2Session::pin)
    Waiting waiting;       // while a job runs for it: cleared when the stream or connection ends
};

class Http2Session : public std::enable_shared_from_this<Http2Session> {
  public:
    Http2Session(Socket socket, ServerContext context, std::string initial)
        : socket_(std::move(socket)),
          strand_(socket_.get_executor()),
          context_(context),
          idle_(context.shared->idle, socket_.native_handle(), context.user()),
          pending_(std::move(initial)) {
        // Waiting for the client until its first frames ask for something: listed at once, where
        // the detector left the list.
        idle_.idle();
    }

    // Everything the session does runs on its strand, from the first byte on.
    void start() {
        asio::post(strand_, guarded(shared_from_this(), [](Http2Session& self) { self.begin(); }));
    }

    void close() {
        for (const auto& [id, stream] : streams_)
            if (stream->waiting) stream->waiting->store(false);
        idle_.leave();
        error_code ignored;
        socket_.close(ignored);
    }

  private:
    void begin() {
        nghttp2_session_callbacks* made_callbacks = nullptr;
        check(nghttp2_session_callbacks_new(&made_callbacks), "nghttp2_session_callbacks_new");
        const std::unique_ptr<nghttp2_session_callbacks, DeleteCallbacks> callbacks(made_callbacks);
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), on_frame_recv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(),
                                                                  on_data_chunk_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), on_stream_close);
        nghttp2_session* made_session = nullptr;
        check(nghttp2_session_server_new(&made_session, callbacks.get(), this),
              "nghttp2_session_server_new");
        session_.reset(made_session);
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits::kStreams},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits::kHeadBytes},
        };
        check(nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings,
                                      std::size(settings)),
              "nghttp2_submit_settings");
        std::string initial = std::move(pending_);
        if (!feed(initial.data(), initial.size())) return;
        read();
    }

    static Http2Session& self(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    // What a callback does; an exception it throws fails the session, as nghttp2's own fatal
    // errors do, instead of unwinding through nghttp2.
    template <class Work>
    static int shielded(Work work) noexcept {
        try {
            return work();
        } catch (...) {
            report_connection_failure(std::current_exception());
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
    }

    // The stream a frame or a callback is for; nothing for one that was never a request's, or
    // has closed.
    static Stream* stream_of(nghttp2_session* session, int32_t id) {
        return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
    }

    static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame,
                                void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        return shielded([&] {
            auto& s = self(user_data);
            const int32_t id = frame->hd.stream_id;
            auto& owned = s.streams_[id];
            owned = std::make_unique<Stream>(id);
            if (const int rv = nghttp2_session_set_stream_user_data(session, id, owned.get());
                rv != 0) {
                s.streams_.erase(id);
                check(rv, "nghttp2_session_set_stream_user_data");
            }
            return 0;
        });
    }

    static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                         size_t namelen, const uint8_t* value, size_t valuelen, uint8_t,
                         void* user_data) {
        Stream* stream = stream_of(session, frame->hd.stream_id);
        if (stream == nullptr || frame->hd.type != NGHTTP2_HEADERS) return 0;
        // The trailer's fields count against the head's bound too, and are dropped unread.
        stream->head_bytes += namelen + valuelen + 32;
        if (stream->head_bytes > limits::kHeadBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        if (frame->headers.cat != NGHTTP2_HCAT_REQUEST || stream->refused) return 0;
        return shielded([&] {
            auto& s = self(user_data);
            const std::string_view n(reinterpret_cast<const char*>(name), namelen);
            std::string_view v(reinterpret_cast<const char*>(value), valuelen);
            // nghttp2's buffers last only as long as this call.
            if (HeadFields::keeps(n)) {
                // A copy and its list node: what the connection's bound counts.
                const std::size_t cost = valuelen + 64;
                if (s.kept_bytes_ + cost > limits::kHeadBytesPerConnection) {
                    stream->refused = true;
                    return 0;
                }
                s.kept_bytes_ += cost;
                stream->kept_bytes += cost;
                v = stream->kept.emplace_front(v);
            }
            stream->fields.add(n, v);
            return 0;
        });
    }

    static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame,
                             void* user_data) {
        return shielded([&] { return frame_received(session, frame, self(user_data)); });
    }

    static int frame_received(nghttp2_session* session, const nghttp2_frame* frame,
                              Http2Session& s) {
        Stream* stream = stream_of(session, frame->hd.stream_id);
        if (stream == nullptr) return 0;
        const bool end = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            // Nothing was done: the client may send it again once its other streams are done.
            if (stream->refused) {
                s.refuse(*stream);
                return 0;
            }
            if (const auto status = stream->fields.finish()) {
                // Refused unread: the rest of the stream's data is dropped.
                s.submit(*stream, {*status, kTextPlain, std::string(reason_phrase(*status))});
                return 0;
            }
            // A stream closes only as nghttp2 sends or receives, never within a submission: it is
            // still there after the outcome.
            act(s.context_, s.context_.app.on_head(stream->fields.head()),
                StreamExchange{s, *stream});
            if (stream->wants_body && end) s.body_done(*stream);
        } else if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) && end &&
                   stream->wants_body) {
            // The last DATA frame or the trailer's HEADERS frame: the body is complete.
            s.body_done(*stream);
        }
        return 0;
    }

    static int on_data_chunk_recv(nghttp2_session* session, uint8_t, int32_t stream_id,
                                  const uint8_t* data, size_t len, void* user_data) {
        return shielded([&] {
            auto& s = self(user_data);
            Stream* stream = stream_of(session, stream_id);
            if (stream == nullptr || !stream->wants_body) return 0;  // not wanted: dropped
            if (stream->received.size() + len > stream->read.limit) {
                stream->received.take();
                s.body_done(*stream, BodyTooLarge{});  // answer now; later data is dropped
                return 0;
            }
            if (!stream->received.append({reinterpret_cast<const char*>(data), len})) {
                // Past the budget of every connection's unfinished bodies: refused, its bytes
                // freed, and what else comes for the stream dropped.
                stream->received.take();
                stream->wants_body = false;
                stream->read.then = {};
                s.submit(*stream, {503, kTextPlain, std::string(reason_phrase(503))});
                return 0;
            }
            return 0;
        });
    }

    static int on_stream_close(nghttp2_session* session, int32_t stream_id, uint32_t,
                               void* user_data) {
        Stream* stream = stream_of(session, stream_id);
        if (stream == nullptr) return 0;
        auto& s = self(user_data);
        if (stream->waiting) stream->waiting->store(false);
        s.kept_bytes_ -= stream->kept_bytes;
        if (stream->pinned) s.unpin(*stream->reply.shared_body);
        s.streams_.erase(stream_id);
        return 0;
    }

    // nghttp2's data source for a reply body: copies the next bytes into a DATA frame.
    static ssize_t copy_reply_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                                   uint32_t* data_flags, nghttp2_data_source* source, void*) {
        auto* stream = static_cast<Stream*>(source->ptr);
        const std::string_view payload = stream->reply.body_bytes();
        const std::size_t n = std::min(length, payload.size() - stream->sent);
        std::memcpy(buf, payload.data() + stream->sent, n);
        stream->sent += n;
        if (stream->sent == payload.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // The exchange act() carries outcomes out for: one stream of this connection.
    struct StreamExchange {
        Http2Session& session;
        Stream& stream;

        void send(Reply reply) { session.submit(stream, std::move(reply)); }
        void read_body(ReadBody read) {
            stream.wants_body = true;
            const auto length = stream.fields.content_length();
            stream.received.draw_from(session.context_.shared->bodies, session.context_.user(),
                                      length && *length < read.limit ? *length : read.limit);
            stream.read = std::move(read);
        }
        // Past the bound the stream is refused unprocessed: REFUSED_STREAM tells the client that
        // nothing was done and that it may retry, where a 503 would leave it to guess.
        Waiting begin_job() const {
            if (session.jobs_ >= limits::kJobsPerConnection) {
                session.refuse(stream);
                return nullptr;
            }
            ++session.jobs_;
            stream.waiting = std::make_shared<std::atomic<bool>>(true);
            return stream.waiting;
        }
        void refuse_job() const { session.refuse(stream); }
        const asio::strand<Executor>& executor() const { return session.strand_; }
        auto send_later() const {
            return guarded(session.shared_from_this(),
                           [id = stream.id](Http2Session& self, auto reply) {
                               --self.jobs_;
                               std::optional<Reply> made = reply();
                               // The stream may have been reset or the connection closed
                               // meanwhile.
                               if (made && self.session_ != nullptr)
                                   if (Stream* s = stream_of(self.session_.get(), id))
                                       self.submit(*s, std::move(*made));
                               self.write();
                           });
        }
    };

    // The body has all come: its bytes go to what asked for them.
    void body_done(Stream& stream) { body_done(stream, BodyBytes{stream.received.take()}); }

    void body_done(Stream& stream, Body body) {
        stream.wants_body = false;
        act(context_, std::exchange(stream.read.then, {})(std::move(body)),
            StreamExchange{*this, stream});
    }

    // Refuses a stream unprocessed: REFUSED_STREAM tells the client that nothing was done and
    // that it may retry.
    void refuse(const Stream& stream) {
        check(nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream.id,
                                        NGHTTP2_REFUSED_STREAM),
              "nghttp2_submit_rst_stream");
    }

    // Counts a reply's own copy of its body (the log as it was) against the connection's bound
    // and the user's share, once for every stream of this connection that sends the same copy;
    // false when it does not fit.
    bool pin(const std::string& body) {
        const auto found = pinned_.find(&body);
        if (found != pinned_.end()) {
            ++found->second.streams;
            return true;
        }
        if (pinned_.size() >= limits::kPinnedRepliesPerConnection) return false;
        Shares::Held held = context_.shared->pinned.take(context_.user(), body.size());
        if (!held) return false;
        pinned_.emplace(&body, Pinned{1, std::move(held)});
        return true;
    }

    void unpin(const std::string& body) {
        const auto found = pinned_.find(&body);
        if (--found->second.streams == 0) pinned_.erase(found);
    }

    void submit(Stream& stream, Reply reply) {
        if (reply.shared_body) {
            if (!pin(*reply.shared_body)) return refuse(stream);
            stream.pinned = true;
        }
        stream.reply = std::move(reply);
        const std::string_view body = stream.reply.body_bytes();
        stream.status = Decimal(stream.reply.status);
        stream.content_length = Decimal(body.size());
        stream.date = http_date();
        auto nv = [](std::string_view n, std::string_view v) {
            return nghttp2_nv{(uint8_t*)n.data(), (uint8_t*)v.data(), n.size(), v.size(),
                              NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
        };
        nghttp2_nv headers[4];
        std::size_t count = 0;
        headers[count++] = nv(":status", stream.status.view());
        if (!stream.reply.content_type.empty())
            headers[count++] = nv("content-type", stream.reply.content_type);
        headers[count++] = nv("content-length", stream.content_length.view());
        headers[count++] = nv("date", stream.date);
        nghttp2_data_provider provider{};
        provider.source.ptr = &stream;
        provider.read_callback = copy_reply_body;
        // A reply to HEAD announces the length of the body it leaves out.
        const bool no_body = body.empty() || stream.fields.head().method == "HEAD";
        check(nghttp2_submit_response(session_.get(), stream.id, headers, count,
                                      no_body ? nullptr : &provider),
              "nghttp2_submit_response");
    }

    // Hands bytes to nghttp2; false when the connection is done for.
    bool feed(const char* data, std::size_t size) {
        const ssize_t rv =
            nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const uint8_t*>(data), size);
        write();  // nghttp2 may have queued a GOAWAY for a protocol error
        return rv >= 0;
    }

    void read() {
        socket_.async_read_some(
            asio::buffer(in_),
            asio::bind_executor(
                strand_,
                guarded(shared_from_this(), [](Http2Session& self, error_code ec, std::size_t n) {
                    if (ec) return self.close();
                    if (self.feed(self.in_.data(), n)) self.read();
                })));
    }

    void write() {
        send_ready();
        // Idle while no job is out and nothing can be written: every open stream waits for the
        // client, for its request's bytes or for window to send a reply in.
        if (jobs_ == 0 && !writing_)
            idle_.idle();
        else
            idle_.busy();
    }

    void send_ready() {
        if (writing_ || session_ == nullptr) return;
        out_.clear();
        for (;;) {
            const uint8_t* data;
            const ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
            if (n < 0) return close();
            if (n == 0) break;
            out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            if (out_.size() >= 64 * 1024) break;
        }
        if (out_.empty()) {
            if (!nghttp2_session_want_read(session_.get()) &&
                !nghttp2_session_want_write(session_.get()))
                close();
            return;
        }
        writing_ = true;
        asio::async_write(socket_, asio::buffer(out_),
                          asio::bind_executor(
                              strand_, guarded(shared_from_this(),
                                               [](Http2Session& self, error_code ec, std::size_t) {
                                                   self.writing_ = false;
                                                   if (ec) return self.close();
                                                   self.write();
                                               })));
    }

    // A reply's own copy of its body, counted once for the streams of this connection that send it.
    struct Pinned {
        std::size_t streams;
        Shares::Held held;
    };

    Socket socket_;
    // A read and a write, and replies of blocking jobs, are pending at once: their handlers take
    // turns on this strand.
    asio::strand<Executor> strand_;
    const ServerContext context_;
    IdleEntry idle_;  // after socket_: leaves the list before the descriptor closes
    std::unique_ptr<nghttp2_session, DeleteSession> session_;
    std::string pending_;
    // The open streams, owned here; nghttp2 finds each by its user data.
    std::map<int32_t, std::unique_ptr<Stream>> streams_;
    std::array<char, 16 * 1024> in_;
    std::string out_;
    bool writing_ = false;
    std::size_t jobs_ = 0;        // jobs queued or running for this connection's streams
    std::size_t kept_bytes_ = 0;  // what the open streams' heads keep (Stream::kept_bytes)
    std::map<const std::string*, Pinned> pinned_;
};

}  // namespace

void run_http2(Socket socket, ServerContext context, std::string initial) {
    std::make_shared<Http2Session>(std::move(socket), context, std::move(initial))->start();
}

}  // namespace service::http
