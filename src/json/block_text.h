// The text of a list collected page by page (an --all walk).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qf::json {

// Text held in large blocks that never move once written: a long list is
// never copied to grow, and each block's memory comes fresh from the system
// in big pages (platform::AllocateLarge).
class BlockText {
 public:
  BlockText() = default;
  BlockText(BlockText&& other) noexcept;
  BlockText& operator=(BlockText&& other) noexcept;
  BlockText(const BlockText&) = delete;
  BlockText& operator=(const BlockText&) = delete;
  ~BlockText();

  void Append(std::string_view text);
  size_t size() const { return size_; }
  // The text in order, one view per block.
  std::vector<std::string_view> Pieces() const;
  // The whole text in one piece: when it spans several blocks they are
  // copied into one new block, each given back as soon as it is copied.
  std::string_view Flatten();

 private:
  struct Block {
    char* data;
    size_t capacity;
    size_t used;
  };
  void Release();
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

}  // namespace qf::json
