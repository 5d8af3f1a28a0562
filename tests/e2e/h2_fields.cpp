// An HTTP/2 request with exactly the header fields a test gives, pseudo-headers included, which
// curl would rewrite (it folds a host field into :authority).
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support.hpp"

namespace e2e {

namespace {

// Runs one request and its response over a fresh connection with an nghttp2 client session,
// alternating between sending and waiting. The session's user data is a single Exchange on the
// stack of h2_fields: read_body draws the outgoing bytes from it, and the other callbacks put the
// status, headers, body and end of stream into it. The loop calls pump until the stream closes,
// the connection fails or ten seconds pass.
struct Exchange {
    std::string_view body;
    const Fields* trailers = nullptr;
    int32_t stream = 0;
    std::size_t sent = 0;
    Response response;
    bool closed = false;
};

int on_header(nghttp2_session*, const nghttp2_frame*, const uint8_t* name, size_t namelen,
              const uint8_t* value, size_t valuelen, uint8_t, void* user_data) {
    auto& exchange = *static_cast<Exchange*>(user_data);
    const std::string n(reinterpret_cast<const char*>(name), namelen);
    const std::string v(reinterpret_cast<const char*>(value), valuelen);
    // A final status overwrites an interim 1xx one; response trailers join the same list as the
    // headers.
    if (n == ":status")
        exchange.response.status = static_cast<unsigned>(std::stoul(v));
    else
        exchange.response.headers.emplace_back(n, v);
    return 0;
}

int on_data(nghttp2_session*, uint8_t, int32_t, const uint8_t* data, size_t len, void* user_data) {
    static_cast<Exchange*>(user_data)->response.body.append(reinterpret_cast<const char*>(data),
                                                            len);
    return 0;
}

int on_close(nghttp2_session*, int32_t, uint32_t, void* user_data) {
    // A reset closes the stream too, so h2_fields also checks that a status arrived.
    static_cast<Exchange*>(user_data)->closed = true;
    return 0;
}

std::vector<nghttp2_nv> name_values(const Fields& fields) {
    std::vector<nghttp2_nv> nva;
    // An nghttp2_nv carries bare pointers, so the loop binds by reference: copied strings would be
    // gone before the array is used.
    for (const auto& [name, value] : fields) nva.push_back(http2::field(name, value));
    return nva;
}

ssize_t read_body(nghttp2_session* session, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                  nghttp2_data_source*, void* user_data) {
    auto& exchange = *static_cast<Exchange*>(user_data);
    // With 40000 bytes and room for 16384 per call, the calls yield 16384, 16384 and 7232, and the
    // last sets EOF. An empty body sets it at once with n = 0.
    const std::size_t n = std::min(length, exchange.body.size() - exchange.sent);
    std::memcpy(buf, exchange.body.data() + exchange.sent, n);
    exchange.sent += n;
    if (exchange.sent < exchange.body.size()) return static_cast<ssize_t>(n);
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    if (!exchange.trailers->empty()) {
        // The trailer's HEADERS frame ends the stream instead of the last DATA frame.
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        const auto nva = name_values(*exchange.trailers);
        nghttp2_submit_trailer(session, exchange.stream, nva.data(), nva.size());
    }
    return static_cast<ssize_t>(n);
}

// Sends what nghttp2 has queued, then waits for bytes and feeds them back; false at the end.
bool pump(nghttp2_session* session, int fd, std::chrono::steady_clock::time_point deadline) {
    const uint8_t* data;
    // Everything queued must go out before the wait, or both sides could wait for each other.
    for (ssize_t n; (n = nghttp2_session_mem_send(session, &data)) > 0;)
        if (!test_support::send_all(fd, {reinterpret_cast<const char*>(data), std::size_t(n)}))
            return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    // A negative timeout would make poll wait forever, so a passed deadline ends here.
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    uint8_t in[16 * 1024];
    const ssize_t got = ::recv(fd, in, sizeof in, 0);
    return got > 0 && nghttp2_session_mem_recv(session, in, static_cast<std::size_t>(got)) >= 0;
}

}  // namespace

std::optional<Response> h2_fields(const Fields& fields, std::string_view body,
                                  const Fields& trailers) {
    Connection connection;
    if (!connection.ok()) return std::nullopt;
    Exchange exchange;
    exchange.body = body;
    exchange.trailers = &trailers;
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    nghttp2_session* session;
    nghttp2_session_client_new(&session, callbacks, &exchange);
    // The session keeps its own copy of the callbacks.
    nghttp2_session_callbacks_del(callbacks);
    const auto nva = name_values(fields);
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
    // Without a provider the HEADERS frame itself ends the stream. Trailers need one even with an
    // empty body, since read_body submits them; it runs only once pump sends, when the stream id
    // is already stored.
    exchange.stream =
        nghttp2_submit_request(session, nullptr, nva.data(), nva.size(),
                               body.empty() && trailers.empty() ? nullptr : &provider, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!exchange.closed && pump(session, connection.fd(), deadline)) {
    }
    nghttp2_session_del(session);
    if (!exchange.closed || exchange.response.status == 0) return std::nullopt;
    return exchange.response;
}

}  // namespace e2e
