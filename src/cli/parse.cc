#include "cli/parse.h"

#include <string_view>

#include "base/quote.h"
#include "cli/values.h"

namespace qf::cli {

namespace {

// The option `name` among those `cmd` accepts before its help option exists.
const Option* LookupForLocate(const Command& cmd, std::string_view name) {
  for (const Command* c = &cmd; c != nullptr; c = c->parent) {
    if (c == &cmd) {
      for (const Option* o : c->options) {
        if (o->name == name) return o;
      }
    }
    for (const Option* o : c->persistent_options) {
      if (o->name == name) return o;
    }
  }
  return nullptr;
}

const Option* LookupShorthandForLocate(const Command& cmd, char letter) {
  for (const Command* c = &cmd; c != nullptr; c = c->parent) {
    if (c == &cmd) {
      for (const Option* o : c->options) {
        if (o->shorthand != 0 && o->shorthand == letter) return o;
      }
    }
    for (const Option* o : c->persistent_options) {
      if (o->shorthand != 0 && o->shorthand == letter) return o;
    }
  }
  return nullptr;
}

// True when `word` is an option word that takes the following word as its
// value while commands are located.
bool ConsumesNext(const Command& cmd, std::string_view word) {
  if (word.find('=') != std::string_view::npos) return false;
  if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
    const Option* o = LookupForLocate(cmd, word.substr(2));
    return o == nullptr || o->kind != OptionKind::kBool;
  }
  if (word.size() == 2 && word[0] == '-') {
    const Option* o = LookupShorthandForLocate(cmd, word[1]);
    return o == nullptr || o->kind != OptionKind::kBool;
  }
  return false;
}

// Index of the first command word of `args` for `cmd` from index `from` on
// (a word there is not an option's value), or -1.
ptrdiff_t NextCommandWord(const Command& cmd, const std::vector<std::string>& args, size_t from) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (ConsumesNext(cmd, s)) {
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

Status SetValue(Context::Value& v, std::string_view value) {
  const Option& o = *v.option;
  switch (o.kind) {
    case OptionKind::kString:
      v.text.assign(value);
      break;
    case OptionKind::kStringArray:
      v.texts.emplace_back(value);
      break;
    case OptionKind::kInts: {
      std::vector<int64_t> parsed;
      std::string_view rest = value;
      while (true) {
        size_t comma = rest.find(',');
        auto n = ParseDecimal(rest.substr(0, comma));
        if (!n) return std::move(n).error();
        parsed.push_back(*n);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      v.ints.insert(v.ints.end(), parsed.begin(), parsed.end());
      break;
    }
    case OptionKind::kInt64: {
      auto n = ParseInt64(value);
      if (!n) return std::move(n).error();
      v.number = *n;
      break;
    }
    case OptionKind::kBool: {
      auto b = ParseBool(value);
      if (!b) return std::move(b).error();
      v.flag = *b;
      break;
    }
  }
  v.changed = true;
  return Ok();
}

Status Set(Context::Value& v, std::string_view value) {
  Status st = SetValue(v, value);
  if (st) return st;
  const Option& o = *v.option;
  std::string name;
  if (o.shorthand != 0) {
    name += '-';
    name += o.shorthand;
    name += ", ";
  }
  name += "--";
  name += o.name;
  return Error("invalid argument " + Quote(value) + " for " + Quote(name) +
               " flag: " + st.error().message());
}

// --name, --name=value or --name value. `i` indexes the word; advanced past
// a consumed value.
Status ParseLong(Context& ctx, const std::vector<std::string>& words, size_t& i) {
  const std::string& s = words[i];
  std::string_view name = std::string_view(s).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Error("bad flag syntax: " + s);
  }
  size_t eq = name.find('=');
  std::string_view key = name.substr(0, eq);
  Context::Value* v = ctx.Find(key);
  if (v == nullptr) return Error("unknown flag: --" + std::string(key));
  std::string_view value;
  if (eq != std::string_view::npos) {
    value = name.substr(eq + 1);
  } else if (v->option->kind == OptionKind::kBool) {
    value = "true";
  } else if (i + 1 < words.size()) {
    value = words[++i];
  } else {
    return Error("flag needs an argument: " + s);
  }
  return Set(*v, value);
}

// -abc: a run of one-letter options; -f=value and -fvalue give a value.
Status ParseShort(Context& ctx, const std::vector<std::string>& words, size_t& i) {
  const std::string& s = words[i];
  std::string_view letters = std::string_view(s).substr(1);
  while (!letters.empty()) {
    char c = letters[0];
    Context::Value* v = ctx.FindShorthand(c);
    if (v == nullptr) {
      return Error("unknown shorthand flag: " + QuoteByte(static_cast<unsigned char>(c)) + " in -" +
                   std::string(letters));
    }
    std::string_view value;
    std::string_view next = letters.substr(1);
    if (letters.size() > 2 && letters[1] == '=') {
      value = letters.substr(2);
      next = {};
    } else if (v->option->kind == OptionKind::kBool) {
      value = "true";
    } else if (letters.size() > 1) {
      value = letters.substr(1);
      next = {};
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      return Error("flag needs an argument: " + QuoteByte(static_cast<unsigned char>(c)) + " in -" +
                   std::string(letters));
    }
    if (Status st = Set(*v, value); !st) return st;
    letters = next;
  }
  return Ok();
}

}  // namespace

std::vector<std::string> CommandWords(const Command& cmd, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (ptrdiff_t i = NextCommandWord(cmd, args, 0); i >= 0;
       i = NextCommandWord(cmd, args, static_cast<size_t>(i) + 1)) {
    out.push_back(args[static_cast<size_t>(i)]);
  }
  return out;
}

Located Locate(Command& root, const std::vector<std::string>& args) {
  Located loc{&root, args};
  while (true) {
    ptrdiff_t idx = NextCommandWord(*loc.command, loc.rest, 0);
    if (idx < 0) break;
    Command* next = loc.command->FindChild(loc.rest[static_cast<size_t>(idx)]);
    if (next == nullptr) break;
    loc.rest.erase(loc.rest.begin() + idx);
    loc.command = next;
  }
  return loc;
}

Status ParseOptions(Context& ctx, const std::vector<std::string>& words) {
  std::vector<std::string>& args = ctx.mutable_args();
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& s = words[i];
    if (s.size() < 2 || s[0] != '-') {
      args.push_back(s);
      continue;
    }
    if (s[1] == '-' && s.size() == 2) {
      args.insert(args.end(), words.begin() + static_cast<ptrdiff_t>(i) + 1, words.end());
      break;
    }
    Status st = s[1] == '-' ? ParseLong(ctx, words, i) : ParseShort(ctx, words, i);
    if (!st) return st;
  }
  return Ok();
}

}  // namespace qf::cli
