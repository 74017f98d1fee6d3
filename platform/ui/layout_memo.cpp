/*
 * Compares a new tree with the one last laid out and finds the subtrees whose boxes can be reused.
 * stands_whole() tests the entire tree without digests; if it holds, take_keys() is all the update
 * needed. Otherwise match_last() computes digests and matches, and remember() then stores the tree
 * for next time. That order matters, because remember() takes over the digests match_last() left
 * behind, and the last inputs must still be the previous layout's while comparing.
 */
#include "platform/ui/layout_memo.hpp"

#include <QImage>
#include <string_view>

#include "common/digest_feed.hpp"
#include "common/field_count.hpp"
#include "platform/ui/frame.hpp"

namespace tandor::ui {
namespace {

// Everything of a node that its layout reads: its layout style and what it measures.
void feed_own_layout(DigestFeed& d, const FrameNode& n) {
  feed_digest(d, n.element->style_ref().layout);
  d.choice(n.element->kind());
  if (n.element->kind() == Element::Kind::Text) {
    d.text(n.element->text_content());
    feed_layout_digest(d, n.text);
  } else if (const Picture& pic = n.element->picture(); n.element->kind() == Element::Kind::Image && pic) {
    // Only size and ratio count, so another picture with the same ones still matches.
    d.number(static_cast<std::uint64_t>(pic->width()));
    d.number(static_cast<std::uint64_t>(pic->height()));
    d.real(static_cast<float>(pic->devicePixelRatio()));
  }
}

}  // namespace

bool LayoutMemo::stands_whole(const std::vector<FrameNode>& nodes, const std::vector<LayoutNode>& last_inputs,
                              Size viewport) const {
  const std::size_t count = nodes.size();
  // The size checks come first because lays_out_as() indexes all these arrays from the root.
  return count > 0 && last_viewport_ == viewport && last_inputs.size() == count && last_nodes_.size() == count &&
         last_keys_.size() == count && last_subtree_digests_.size() == count && last_keys_[0] == nodes[0].key &&
         lays_out_as(nodes, last_inputs, 0, 0);
}

void LayoutMemo::take_keys(const std::vector<FrameNode>& nodes) {
  // Needs as many nodes as were remembered, which stands_whole() has established. Records and
  // digests stay as they are.
  for (std::size_t i = 0; i < nodes.size(); ++i) last_keys_[i] = nodes[i].key;
}

const std::vector<std::size_t>& LayoutMemo::match_last(const std::vector<FrameNode>& nodes,
                                                       const std::vector<LayoutNode>& last_inputs) {
  const std::size_t count = nodes.size();
  // Done even when there is nothing to match against, since remember() keeps these digests.
  digest_subtrees(nodes);
  last_match_.assign(count, kNoNode);
  if (last_keys_.empty() || last_keys_.size() != last_subtree_digests_.size() || last_keys_.size() != last_nodes_.size()) {
    return last_match_;
  }
  last_key_index_.build(last_keys_);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t parent = nodes[i].parent;
    std::size_t p = kNoNode;
    if (parent != kNoNode && last_match_[parent] != kNoNode) {
      // The parent's whole subtree was already compared, so its descendants sit at the same
      // distance and need no check: if parent 10 matched 7, node 12 matches 9. Parents come first,
      // so their match is known.
      p = last_match_[parent] + (i - parent);
    } else {
      p = last_key_index_.find(nodes[i].key, last_keys_);
      // The digest is the cheap test that rules out most candidates before the full comparison.
      if (p != kNoNode && (last_subtree_digests_[p] != subtree_digests_[i] || !lays_out_as(nodes, last_inputs, i, p))) {
        p = kNoNode;
      }
    }
    last_match_[i] = p;
  }
  return last_match_;
}

void LayoutMemo::remember(const std::vector<FrameNode>& nodes, Size viewport) {
  const std::size_t count = nodes.size();
  last_viewport_ = viewport;
  last_keys_.resize(count);
  last_nodes_.resize(count);
  // Emptied before recording, as the spans in the new records count from its start.
  last_texts_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    last_keys_[i] = nodes[i].key;
    last_nodes_[i] = record(nodes[i]);
  }
  // The swap also hands the old buffer back, to be overwritten by the next digest pass.
  last_subtree_digests_.swap(subtree_digests_);
}

LayoutMemo::LaidOutNode LayoutMemo::record(const FrameNode& n) {
  static_assert(field_count<LaidOutNode>() == 13, "LaidOutNode has a new field: record it here and compare it in lays_out_as");
  // Keeps offsets rather than views, because appending can move the string's storage. A text "abc"
  // in family "Sans" at the start gives spans 0, 3 and 3, 4.
  auto keep = [this](std::string_view text, std::uint32_t& at, std::uint32_t& size) {
    at = static_cast<std::uint32_t>(last_texts_.size());
    size = static_cast<std::uint32_t>(text.size());
    last_texts_.append(text);
  };
  LaidOutNode r;
  r.kind = n.element->kind();
  r.end = n.end;
  r.children = n.children.size();
  if (r.kind == Element::Kind::Text) {
    keep(n.element->text_content(), r.text_at, r.text_size);
    keep(n.text.family, r.family_at, r.family_size);
    r.size = n.text.size;
    r.weight = n.text.weight;
    r.mode = n.text.mode;
  } else if (const Picture& pic = n.element->picture(); r.kind == Element::Kind::Image && pic) {
    // An image without a picture keeps ratio 0, which lays_out_as() reads as having none.
    r.image_width = pic->width();
    r.image_height = pic->height();
    r.image_ratio = pic->devicePixelRatio();
  }
  return r;
}

// Whether the subtree at node i holds what the last layout's subtree at node `last` was laid out
// from, node for node.
bool LayoutMemo::lays_out_as(const std::vector<FrameNode>& nodes, const std::vector<LayoutNode>& last_inputs,
                             std::size_t i, std::size_t last) const {
  // A subtree is the contiguous run from its node up to `end`, so equal lengths let both be walked
  // in step.
  const std::size_t size = nodes[i].end - i;
  if (last_nodes_[last].end - last != size || last + size > last_nodes_.size() || last + size > last_inputs.size()) {
    return false;
  }
  const std::string_view texts = last_texts_;
  for (std::size_t k = 0; k < size; ++k) {
    const FrameNode& n = nodes[i + k];
    const LaidOutNode& r = last_nodes_[last + k];
    // Equal child counts at each step keep the two trees the same shape. The style is read from
    // the last inputs, as the record does not hold it.
    if (r.kind != n.element->kind() || r.children != n.children.size() ||
        !(last_inputs[last + k].style == n.element->style_ref().layout)) {
      return false;
    }
    if (r.kind == Element::Kind::Text &&
        (texts.substr(r.text_at, r.text_size) != n.element->text_content() ||
         texts.substr(r.family_at, r.family_size) != n.text.family || r.size != n.text.size ||
         r.weight != n.text.weight || r.mode != n.text.mode)) {
      return false;
    }
    if (r.kind == Element::Kind::Image) {
      const Picture& pic = n.element->picture();
      if (!pic ? r.image_ratio != 0
               : r.image_width != pic->width() || r.image_height != pic->height() ||
                     r.image_ratio != pic->devicePixelRatio()) {
        return false;
      }
    }
  }
  return true;
}

// Children come after their parents: from the last node back, each subtree's digest folds in
// its children's.
void LayoutMemo::digest_subtrees(const std::vector<FrameNode>& nodes) {
  subtree_digests_.resize(nodes.size());
  // Backwards, so that the children's digests are ready when their parent reads them. A change
  // deep in the tree thus changes the digest of each ancestor up to the root.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    const FrameNode& n = nodes[i];
    DigestFeed d;
    feed_own_layout(d, n);
    for (std::size_t c : n.children) d.number(subtree_digests_[c]);
    d.number(n.children.size());
    subtree_digests_[i] = d.value();
  }
}

}  // namespace tandor::ui
