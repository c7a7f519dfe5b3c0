/*
 * Fetches one notices page. It checks the cursor's length, makes a client through the Gateway's
 * factory and builds the address from the base, the fixed path and a form-encoded cursor. It then
 * runs the GET into a Response, decodes the body and enforces the page limits.
 */
#include "gateway/feed.hpp"

#include "gateway/url.hpp"

namespace quarvel::gateway {

std::string notifications_path() { return "/v1/apps/" + std::string(kProductWord) + "/notifications"; }

// Block size is measured by writing the blocks as compact JSON through write_blocks, so the limit
// counts exactly what is written out. One buffer is reused for every notice.
Status check_limits(const Notifications& page) {
  auto refuse = [] { return fail("Invalid notifications"); };
  if (page.items.size() > kMaxItems) return refuse();
  std::string blocks;
  for (const auto& n : page.items) {
    if (n.title.size() > kMaxTitleBytes || n.body.size() > kMaxBodyBytes || n.blocks.size() > kMaxBlocks)
      return refuse();
    blocks.clear();
    write_blocks(blocks, n.blocks);
    if (blocks.size() > kMaxBlocksBytes) return refuse();
  }
  return {};
}

Result<Notifications> gateway_notifications(std::optional<std::string_view> after, const Gateway& gateway) {
  const std::string_view cursor = after.value_or(std::string_view());
  // The cursor is checked before any client is made or any request is sent.
  if (cursor.size() > kMaxCursorBytes) return fail("Invalid notification cursor");
  QV_TRY(c, gateway.make_client());
  QV_TRY(address, endpoint_on(gateway.base, notifications_path()));
  // The parameter is always sent; the first page has an empty cursor.
  address += "?" + url::form_urlencoded({{"after", cursor}});

  Response r;
  const bool completed = c->get(address, r);
  // No head means no answer arrived at all, which gets its own text rather than the response's
  // refusal reason.
  if (!r.head_received()) return fail("Gateway unavailable");
  QV_TRY(page, response<Notifications>(std::move(r), completed, Notifications::from_text));
  QV_CHECK(check_limits(page));
  return page;
}

}  // namespace quarvel::gateway
