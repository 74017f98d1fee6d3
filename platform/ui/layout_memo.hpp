#pragma once
// What the last layout of a frame was laid out from, so that the next one takes over the boxes
// of every subtree that lays out as it did: the solver's measurements, and for each node its key,
// what it was measured by and the digest of its subtree. Digests only point at candidates; the
// records decide, so two different subtrees whose digests meet are not confused.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/element.hpp"
#include "platform/ui/element_key.hpp"
#include "platform/ui/flex.hpp"
#include "platform/ui/key_index.hpp"

namespace tandor::ui {

struct FrameNode;

class LayoutMemo {
 public:
  // Whether the whole tree of `nodes` lays out as the last one did in the same viewport, node for
  // node, so that its boxes stand without digests. `last_inputs` are the last layout's inputs.
  bool stands_whole(const std::vector<FrameNode>& nodes, const std::vector<LayoutNode>& last_inputs, Size viewport) const;
  // The tree stands whole: only its keys may differ, and the next layout looks nodes up by them.
  void take_keys(const std::vector<FrameNode>& nodes);
  // For each node of `nodes`, the node of the last layout whose subtree lays out as its does, or
  // kNoNode: found by key, or for a node inside such a subtree, at the same place in it.
  const std::vector<std::size_t>& match_last(const std::vector<FrameNode>& nodes, const std::vector<LayoutNode>& last_inputs);
  // `nodes` were laid out in `viewport`: what the next layout compares itself with.
  void remember(const std::vector<FrameNode>& nodes, Size viewport);

  Size last_viewport() const { return last_viewport_; }
  LayoutMemory& solver_memory() { return solver_memory_; }

 private:
  // What a node of the last layout was laid out from besides its layout style, which stays in
  // the last inputs until the next layout.
  struct LaidOutNode {
    Element::Kind kind = Element::Kind::Box;
    std::size_t end = 0;  // one past its last descendant
    std::size_t children = 0;
    // A text's content and family, as spans of `last_texts_`, and what else it is measured by.
    std::uint32_t text_at = 0, text_size = 0, family_at = 0, family_size = 0;
    float size = 0;
    int weight = 0;
    TextMode mode = TextMode::Wrap;
    // An image's pixels and their ratio.
    int image_width = 0, image_height = 0;
    double image_ratio = 0;
  };

  LaidOutNode record(const FrameNode& n);
  bool lays_out_as(const std::vector<FrameNode>& nodes, const std::vector<LayoutNode>& last_inputs, std::size_t i,
                   std::size_t last) const;
  void digest_subtrees(const std::vector<FrameNode>& nodes);

  LayoutMemory solver_memory_;
  Size last_viewport_;
  std::vector<ElementKey> last_keys_;
  std::vector<LaidOutNode> last_nodes_;
  std::string last_texts_;
  std::vector<std::uint64_t> last_subtree_digests_;
  KeyIndex last_key_index_;
  // Of the tree being laid out: its subtree digests (the last ones once it is remembered) and
  // each node's match in the last layout.
  std::vector<std::uint64_t> subtree_digests_;
  std::vector<std::size_t> last_match_;
};

}  // namespace tandor::ui
