// Every header-field rule of a request, one set for HTTP/1 and HTTP/2: a session hands over the
// request line or pseudo-fields and each field as it arrives, and gets back the request head, or
// the status that refuses the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace service::http {

class HeadFields {
  public:
    // `version` as HTTP writes it times ten: 10, 11 or 20.
    explicit HeadFields(unsigned version) : version_(version) {}

    // Whether add() refers to a field's value afterwards: a session whose field bytes do not
    // outlive the call keeps a copy of these values alone.
    static bool keeps(std::string_view name);

    // HTTP/1's request line. An absolute-form target names the authority in place of Host.
    void request_line(std::string_view method, std::string_view target);
    // One field as received, in order (names in any case); HTTP/2's pseudo-fields too.
    void add(std::string_view name, std::string_view value);

    // Once every field is in: nothing when the request goes on to the application, else the
    // status that refuses it. A refused request's input is not read any further.
    std::optional<unsigned> finish();

    // The head, complete once finish() has run. Views into the fields handed over.
    const RequestHead& head() const { return head_; }
    // The declared body length, when the request declares one.
    std::optional<std::uint64_t> content_length() const { return content_length_; }
    // HTTP/1.1's "Expect: 100-continue", from the first Expect field.
    bool expect_continue() const { return expect_continue_; }
    // The framing cannot be trusted past this request (HTTP/1.0 with Transfer-Encoding): the
    // connection closes after its reply.
    bool close_after() const { return transfer_encoding_ && version_ < 11; }

  private:
    void add_transfer_codings(std::string_view list);
    void add_content_length(std::string_view list);

    unsigned version_;
    RequestHead head_;
    std::optional<std::string_view> host_;
    // HTTP/2's :authority, beside which a host is judged too; HTTP/1's absolute-form target
    // replaces Host instead (RFC 9112 §3.2.2).
    bool authority_field_ = false;
    std::optional<std::uint64_t> content_length_;
    bool expect_seen_ = false, expect_continue_ = false;
    // The request's transfer codings, every Transfer-Encoding field's in order (RFC 9112 §6.1).
    bool transfer_encoding_ = false;
    unsigned codings_ = 0;
    bool last_chunked_ = false, chunked_before_last_ = false;
    std::optional<unsigned> fault_;  // a field already broke a rule
};

}  // namespace service::http
