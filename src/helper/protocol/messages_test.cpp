/*
 * Tests the JSON form of the protocol in both directions, then the mapping from error kinds to
 * refusal codes and texts. Round-trip tests decode a fixed text and encode it again, so reader and
 * writer are held to the same bytes. Other tests feed the readers texts that must be accepted or
 * refused, showing that requests are strict about unknown keys while replies are not. Shared
 * constants and two small wrappers build the payloads.
 */
#include "src/helper/protocol/messages.hpp"

#include <gtest/gtest.h>

namespace corvanta::helper::protocol {
namespace {

// Thirty-two digits written twice, giving the 64 lower-case digits the token parser demands.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Sixteen entries, the last being 255, so the top of the byte range is covered.
const std::string kBootId = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,255]";
// The key order ip, cidr, mtu matters in the round trips, because the encoded text must match it
// exactly.
const std::string kParams = R"({"ip":"10.77.0.5","cidr":"10.77.0.0/16","mtu":1400})";

// Adds only the envelope's closing brace, so the body passed in must be a complete JSON value.
std::string request_text(const std::string& body) { return R"({"version":2,"request":)" + body + "}"; }
std::string reply_text(const std::string& body) { return R"({"version":2,"reply":)" + body + "}"; }

// Every message the protocol writes, byte for byte.
TEST(HelperMessages, RequestsRoundTripByteForByte) {
  // One text for each op. The handoff uses 18446744073709551615, the largest 64-bit value, which a
  // number kept as a double would round to 18446744073709551616.
  const std::string requests[] = {
      request_text(R"({"op":"open","instance":"default","params":)" + kParams + "}"),
      request_text(R"({"op":"handoff","lease_id":18446744073709551615,"token":")" + kToken +
                   R"(","daemon":{"uid":1000,"pid":4242,"start_ticks":123456789,"boot_id":)" + kBootId + "}}"),
      request_text(R"({"op":"acknowledge","lease_id":7,"token":")" + kToken + R"("})"),
      request_text(R"({"op":"cancel","lease_id":7,"token":")" + kToken + R"("})"),
      request_text(R"({"op":"status"})"),
  };
  for (const std::string& text : requests) {
    auto decoded = decode_request_json(text);
    // A fatal assertion, because the next line dereferences the result.
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(encode_helper_request(*decoded), text);
  }
  // The loop compares only text, so the handoff is decoded again to show that values land in the
  // right fields. A reader and writer that swapped the same two fields would still pass the loop.
  auto handoff = decode_request_json(requests[1]);
  const auto& body = std::get<Request::Handoff>(handoff->request.body);
  EXPECT_EQ(body.lease_id, UINT64_MAX);
  EXPECT_EQ(body.daemon.pid, 4242u);
  EXPECT_EQ(body.daemon.boot_id[15], 255);
}

TEST(HelperMessages, RepliesRoundTripByteForByte) {
  // Covers each result, with status both filled and empty, and each refusal code except Unknown.
  // The inode 4026531840 is above the signed 32-bit maximum of 2147483647, so a narrower signed
  // type would damage it.
  const std::string replies[] = {
      reply_text(R"({"result":"opened","lease_id":9,"token":")" + kToken +
                 R"(","device":{"network_namespace":{"device":4,"inode":4026531840},"name":"cvt00000000ab",)"
                 R"("ifindex":12,"params":)" +
                 kParams + "}}"),
      reply_text(R"({"result":"handoff_pending"})"),
      reply_text(R"({"result":"attached"})"),
      reply_text(R"({"result":"cleaning"})"),
      reply_text(R"({"result":"status","own_leases":[3,9],"other_users_active":true})"),
      reply_text(R"({"result":"status","own_leases":[],"other_users_active":false})"),
      reply_text(R"({"result":"refused","code":"authorization_denied"})"),
      reply_text(R"({"result":"refused","code":"invalid_request"})"),
      reply_text(R"({"result":"refused","code":"in_use"})"),
      reply_text(R"({"result":"refused","code":"expired"})"),
      reply_text(R"({"result":"refused","code":"native_failure"})"),
  };
  for (const std::string& text : replies) {
    auto decoded = decode_helper_reply(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(encode_reply(*decoded), text);
  }
}

TEST(HelperMessages, RequestReaderAcceptsOrderAndPositionalForms) {
  // Shows what strictness still allows: surrounding spaces, keys in another order, and extra keys
  // inside params or daemon. Arrays may replace objects, with the tag first and the fields in
  // declaration order, so [2,["status"]] is version 2 with a status request. An ip of "x" also
  // passes, because decoding checks that the field is there and not that it is an address.
  const std::string accepted[] = {
      R"( {"request":{"op":"status"},"version":2} )",
      R"({"version":2,"request":{"params":)" + kParams + R"(,"instance":"default","op":"open"}})",
      R"({"version":2,"request":{"op":"open","instance":"a-B_9","params":{"mtu":1400,"extra":1,"ip":"x","cidr":"y"}}})",
      R"({"version":2,"request":{"op":"handoff","lease_id":1,"token":")" + kToken +
          R"(","daemon":{"uid":1,"pid":2,"start_ticks":3,"boot_id":)" + kBootId + R"(,"comm":"x"}}})",
      R"([2,["status"]])",
      R"([2,["open","default",["10.77.0.5","10.77.0.0/16",1400]]])",
      R"({"version":2,"request":["handoff",5,")" + kToken + R"(",[1,2,3,)" + kBootId + "]]}",
      R"({"version":3,"request":{"op":"status"}})",  // the version is checked later
  };
  for (const std::string& text : accepted) EXPECT_TRUE(decode_request_json(text)) << text;
}

TEST(HelperMessages, RequestReaderIsStrict) {
  // Each text should fail to decode as a whole. The version 4294967298 is 2^32 + 2, which would
  // pass as 2 if it were cut to 32 bits instead of being range checked. The boot id cases sit just
  // outside the rule, with 15 entries, 17 entries, and a last entry of 256. An instance name of 65
  // characters is refused, as are an empty one and one with a dot.
  const std::string refused[] = {
      R"({"version":2,"request":{"op":"status","extra":{}}})",
      R"({"version":2,"request":{"op":"status"},"extra":1})",
      R"({"version":2,"version":2,"request":{"op":"status"}})",
      R"({"version":2})",
      R"({"version":2,"request":{"op":"Status"}})",
      R"({"version":2,"request":{"op":"status","op":"status"}})",
      R"({"version":2,"request":{"op":"bogus"}})",
      R"({"version":3,"request":{"op":"bogus"}})",
      R"({"version":2,"request":{"op":"acknowledge","lease_id":7}})",
      R"({"version":2,"request":{"op":"acknowledge","lease_id":7,"lease_id":7,"token":")" + kToken + R"("})",
      R"({"version":2,"request":{"op":"acknowledge","lease_id":7,"token":")" + kToken + R"(","x":0})",
      // numbers: negative zero, fraction, exponent, out of range, wrong kind
      R"({"version":-0,"request":{"op":"status"}})",
      R"({"version":2.0,"request":{"op":"status"}})",
      R"({"version":2e0,"request":{"op":"status"}})",
      R"({"version":4294967298,"request":{"op":"status"}})",
      R"({"version":"2","request":{"op":"status"}})",
      R"({"version":2,"request":{"op":"cancel","lease_id":1.0,"token":")" + kToken + R"("})",
      R"({"version":2,"request":{"op":"cancel","lease_id":1e3,"token":")" + kToken + R"("})",
      R"({"version":2,"request":{"op":"cancel","lease_id":18446744073709551616,"token":")" + kToken + R"("})",
      R"({"version":2,"request":{"op":"cancel","lease_id":-1,"token":")" + kToken + R"("})",
      // tokens
      R"({"version":2,"request":{"op":"cancel","lease_id":1,"token":"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"}})",
      R"({"version":2,"request":{"op":"cancel","lease_id":1,"token":")" + kToken.substr(0, 63) + R"("})",
      R"({"version":2,"request":{"op":"cancel","lease_id":1,"token":")" + kToken + R"(0"}})",
      // instance names
      R"({"version":2,"request":{"op":"open","instance":"my.mesh","params":)" + kParams + "}}",
      R"({"version":2,"request":{"op":"open","instance":"","params":)" + kParams + "}}",
      R"({"version":2,"request":{"op":"open","instance":")" + std::string(65, 'a') + R"(","params":)" + kParams + "}}",
      // params keys repeated or missing
      R"({"version":2,"request":{"op":"open","instance":"a","params":{"ip":"x","cidr":"y","mtu":1,"mtu":1}}})",
      R"({"version":2,"request":{"op":"open","instance":"a","params":{"ip":"x","cidr":"y"}}})",
      // daemon identity
      R"({"version":2,"request":{"op":"handoff","lease_id":1,"token":")" + kToken +
          R"(","daemon":{"uid":-1,"pid":2,"start_ticks":3,"boot_id":)" + kBootId + "}}}",
      R"({"version":2,"request":{"op":"handoff","lease_id":1,"token":")" + kToken +
          R"(","daemon":{"uid":1.5,"pid":2,"start_ticks":3,"boot_id":)" + kBootId + "}}}",
      R"({"version":2,"request":{"op":"handoff","lease_id":1,"token":")" + kToken +
          R"(","daemon":{"uid":1,"pid":2,"start_ticks":3,"boot_id":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]}}}",
      R"({"version":2,"request":{"op":"handoff","lease_id":1,"token":")" + kToken +
          R"(","daemon":{"uid":1,"pid":2,"start_ticks":3,"boot_id":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]}}}",
      R"({"version":2,"request":{"op":"handoff","lease_id":1,"token":")" + kToken +
          R"(","daemon":{"uid":1,"pid":2,"start_ticks":3,"boot_id":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,256]}}}",
      // positional forms with the wrong count
      R"([2,["status",1]])",
      R"([2])",
      R"([2,[]])",
      // the document itself
      R"({"version":2,"request":{"op":"status"}} x)",
      R"({"version":2,"request":{"op":"status"}}{})",
      "\xEF\xBB\xBF" R"({"version":2,"request":{"op":"status"}})",
      "",
  };
  // Only failure is asserted here, not its cause, so the text is printed to identify a case that
  // was wrongly accepted.
  for (const std::string& text : refused) EXPECT_FALSE(decode_request_json(text)) << text;

  // Checks the message as well, which shows that the name rule refused the dot and not some
  // earlier parsing step.
  auto instance = decode_request_json(R"({"version":2,"request":{"op":"open","instance":"a.b","params":)" + kParams + "}}");
  ASSERT_FALSE(instance);
  EXPECT_EQ(instance.error(), "TUN contract refused: InvalidInstance");
}

TEST(HelperMessages, ReplyReaderIsLenientAboutKeys) {
  // Unknown keys sit in both the envelope and the reply body, and the version comes last; none of
  // this stops the decode.
  auto extra = decode_helper_reply(R"({"x":1,"reply":{"other":[1],"result":"attached"},"version":2})");
  ASSERT_TRUE(extra);
  EXPECT_TRUE(std::holds_alternative<Reply::Attached>(extra->reply.body));

  // A code word this build does not list still gives a refused reply, so the receiver learns of
  // the refusal even without its reason.
  auto unknown_code = decode_helper_reply(R"({"version":2,"reply":{"result":"refused","code":"on_fire"}})");
  ASSERT_TRUE(unknown_code);
  EXPECT_EQ(std::get<Reply::Refused>(unknown_code->reply.body).code, RefusalCode::Unknown);

  // An older version number decodes and is handed on unchanged, leaving the comparison to the
  // caller.
  auto old = decode_helper_reply(R"({"version":1,"reply":{"result":"cleaning"}})");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->version, 1u);

  // In the positional form the tag comes first, followed by own_leases and other_users_active.
  auto positional = decode_helper_reply(R"([2,["status",[1,2],false]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(std::get<Reply::Status>(positional->reply.body).own_leases, (std::vector<uint64_t>{1, 2}));
}

TEST(HelperMessages, ReplyReaderStillRequiresFields) {
  // Stops inside the device object, so each case adds the name, ifindex and params and then closes
  // device, reply and envelope with three braces.
  const std::string opened_prefix = R"({"version":2,"reply":{"result":"opened","lease_id":9,"token":")" + kToken +
                                    R"(","device":{"network_namespace":{"device":4,"inode":5},)";
  // Leniency covers extra keys only: a missing field, a repeated tag, an unknown result or a value
  // of the wrong kind still fails. The number 0 is not accepted for a boolean, and 4294967296 is
  // one more than a 32-bit ifindex can hold. The order matters, because the check after the loop
  // picks a case by index.
  const std::string refused[] = {
      R"({"version":2,"reply":{"result":"bogus"}})",
      R"({"version":2,"reply":{"result":"attached","result":"attached"}})",
      R"({"version":2,"reply":{"result":"status","own_leases":[1]}})",
      R"({"version":2,"reply":{"result":"status","own_leases":[-1],"other_users_active":false}})",
      R"({"version":2,"reply":{"result":"status","own_leases":[],"other_users_active":0}})",
      R"({"reply":{"result":"attached"}})",
      opened_prefix + R"("name":"sixteen-chars-xx","ifindex":1,"params":)" + kParams + "}}}",
      opened_prefix + R"("name":"tun 0","ifindex":1,"params":)" + kParams + "}}}",
      opened_prefix + R"("name":"tun0","ifindex":4294967296,"params":)" + kParams + "}}}",
      opened_prefix + R"("name":"tun0","ifindex":1}}})",
  };
  for (const std::string& text : refused) EXPECT_FALSE(decode_helper_reply(text)) << text;
  // Index 6 is the case with the sixteen-character name. Linux interface names have room for 15
  // characters plus the terminating zero, so this is the shortest name that is too long.
  auto long_name = decode_helper_reply(refused[6]);
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error(), "TUN contract refused: InterfaceName");
  // The fifteen-character name is the longest accepted.
  EXPECT_TRUE(decode_helper_reply(opened_prefix + R"("name":"fifteen-chars-x","ifindex":1,"params":)" + kParams +
                                  "}}}"));
}

TEST(HelperErrors, RefusalCodesAndTexts) {
  using K = HelperErrorKind;
  // These pairs take at least one kind from each group in refusal_code(), so moving one of them to
  // another group fails here.
  EXPECT_EQ(HelperError(K::RootDaemon).refusal_code(), RefusalCode::AuthorizationDenied);
  EXPECT_EQ(HelperError(K::PrivilegedProcess).refusal_code(), RefusalCode::AuthorizationDenied);
  EXPECT_EQ(HelperError(K::StaleProcess).refusal_code(), RefusalCode::Expired);
  EXPECT_EQ(HelperError(K::SessionLost).refusal_code(), RefusalCode::Expired);
  EXPECT_EQ(HelperError(K::AuthorizationUnavailable).refusal_code(), RefusalCode::NativeFailure);
  EXPECT_EQ(HelperError(K::CleanupUnconfirmed).refusal_code(), RefusalCode::NativeFailure);
  EXPECT_EQ(HelperError(K::RouteConflict).refusal_code(), RefusalCode::InUse);
  EXPECT_EQ(HelperError(K::LeaseConflict).refusal_code(), RefusalCode::InUse);
  // A namespace error maps to InvalidRequest, not NativeFailure, although it concerns the system's
  // state.
  EXPECT_EQ(HelperError(K::NetworkNamespace).refusal_code(), RefusalCode::InvalidRequest);
  // The specific parameter error does not affect the code; only the kind set by from() does.
  EXPECT_EQ(HelperError::from(TunParamsError::DenylistedRange).refusal_code(), RefusalCode::InvalidRequest);

  // A kind other than Parameters prints without parentheses, even though the object still holds a
  // default parameter error.
  EXPECT_EQ(HelperError(K::DeviceKind).text(), "DeviceKind");
  EXPECT_EQ(HelperError::from(TunParamsError::InvalidCidr).text(), "Parameters(InvalidCidr)");
  EXPECT_EQ(name(RefusalCode::InUse), "InUse");
  // No entry in the searched list matches "unknown", so the fallback return produces the right
  // code for it.
  EXPECT_EQ(refusal_code_from_word("unknown"), RefusalCode::Unknown);
  // The variant name is not the wire word: "expired" would match, but the capital letter makes
  // this one Unknown.
  EXPECT_EQ(refusal_code_from_word("Expired"), RefusalCode::Unknown);
}

}  // namespace
}  // namespace corvanta::helper::protocol
