#include "json/block_text.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace qf::json {

using platform::AllocateLarge;
using platform::FreeLarge;

BlockText::BlockText(BlockText&& other) noexcept
    : blocks_(std::move(other.blocks_)), size_(other.size_) {
  other.blocks_.clear();
  other.size_ = 0;
}

BlockText& BlockText::operator=(BlockText&& other) noexcept {
  if (this != &other) {
    Release();
    blocks_ = std::move(other.blocks_);
    size_ = other.size_;
    other.blocks_.clear();
    other.size_ = 0;
  }
  return *this;
}

BlockText::~BlockText() {
  Release();
}

void BlockText::Release() {
  for (const Block& b : blocks_) FreeLarge(b.data, b.capacity);
  blocks_.clear();
  size_ = 0;
}

void BlockText::Append(std::string_view text) {
  if (text.empty()) return;
  // Blocks of 8 MiB, or of the text's size when that is more: a piece of
  // text is never split, so each page's items lie in one block.
  constexpr size_t kBlockSize = size_t{8} << 20;
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < text.size()) {
    const size_t capacity = std::max(kBlockSize, text.size());
    char* data = AllocateLarge(capacity);
    if (data == nullptr) throw std::bad_alloc();
    blocks_.push_back(Block{data, capacity, 0});
  }
  Block& b = blocks_.back();
  std::copy(text.begin(), text.end(), b.data + b.used);
  b.used += text.size();
  size_ += text.size();
}

std::vector<std::string_view> BlockText::Pieces() const {
  std::vector<std::string_view> out;
  out.reserve(blocks_.size());
  for (const Block& b : blocks_) out.emplace_back(b.data, b.used);
  return out;
}

std::string_view BlockText::Flatten() {
  if (blocks_.size() > 1) {
    char* data = AllocateLarge(size_);
    if (data == nullptr) throw std::bad_alloc();
    size_t at = 0;
    for (Block& b : blocks_) {
      std::copy(b.data, b.data + b.used, data + at);
      at += b.used;
      FreeLarge(b.data, b.capacity);
      b.data = nullptr;
    }
    blocks_.assign(1, Block{data, size_, size_});
  }
  if (blocks_.empty()) return {};
  return {blocks_[0].data, blocks_[0].used};
}

}  // namespace qf::json
