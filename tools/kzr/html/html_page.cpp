#include "html/html_page.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "gltf/gltf_writer.h"
#include "html/page_template.h"

namespace kzr::html {

namespace {

constexpr std::string_view TITLE_MARK = "@KZR_TITLE@";
constexpr std::string_view DATA_MARK = "@KZR_DATA@";
constexpr std::string_view PIECE_OPEN = "<script type=\"application/x-kzr-glb\">";
constexpr std::string_view PIECE_CLOSE = "</script>\n";
// Written out this much at a time; the spill file is read back this much at a time.
constexpr std::size_t CHUNK_BYTES = 1 << 20;

// The .glb as base64 in script elements of at most `pieceCharacters` characters each.
class Base64Pieces {
 public:
  Base64Pieces(output::OutputFile& file, std::size_t pieceCharacters)
      : file_(file), pieceCharacters_(pieceCharacters) {
    out_.reserve(CHUNK_BYTES + 64);
  }

  core::Status add(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      group_[grouped_++] = data[i];
      if (grouped_ < 3) continue;
      if (core::Status emitted = emitGroup(); !emitted) return emitted;
    }
    return {};
  }

  core::Status finish() {
    if (grouped_ > 0) {
      if (core::Status emitted = emitGroup(); !emitted) return emitted;
    }
    if (opened_) out_ += PIECE_CLOSE;
    return flush();
  }

 private:
  core::Status emitGroup() {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!opened_ || inPiece_ == pieceCharacters_) {
      if (opened_) out_ += PIECE_CLOSE;
      out_ += PIECE_OPEN;
      opened_ = true;
      inPiece_ = 0;
    }
    std::uint32_t bits = std::uint32_t{group_[0]} << 16;
    if (grouped_ > 1) bits |= std::uint32_t{group_[1]} << 8;
    if (grouped_ > 2) bits |= group_[2];
    out_ += digits[(bits >> 18) & 63];
    out_ += digits[(bits >> 12) & 63];
    out_ += grouped_ > 1 ? digits[(bits >> 6) & 63] : '=';
    out_ += grouped_ > 2 ? digits[bits & 63] : '=';
    inPiece_ += 4;
    grouped_ = 0;
    return out_.size() < CHUNK_BYTES ? core::Status() : flush();
  }

  core::Status flush() {
    core::Status written = file_.write(out_.data(), out_.size());
    out_.clear();
    return written;
  }

  output::OutputFile& file_;
  std::size_t pieceCharacters_;
  std::size_t inPiece_ = 0;
  bool opened_ = false;
  unsigned char group_[3] = {0, 0, 0};
  int grouped_ = 0;
  std::string out_;
};

core::Status writeGlb(output::OutputFile& file, const GlbParts& glb, std::size_t pieceCharacters) {
  Base64Pieces pieces(file, pieceCharacters);
  const auto* head = reinterpret_cast<const unsigned char*>(glb.head.data());
  if (core::Status added = pieces.add(head, glb.head.size()); !added) return added;
  std::vector<unsigned char> chunk(CHUNK_BYTES);
  for (std::uint64_t at = 0; at < glb.buffer.size();) {
    auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, glb.buffer.size() - at));
    if (core::Status read = glb.buffer.readBack(at, chunk.data(), size); !read) return read;
    if (core::Status added = pieces.add(chunk.data(), size); !added) return added;
    at += size;
  }
  const unsigned char zero = 0;
  for (std::uint64_t at = glb.head.size() + glb.buffer.size(); at < glb.length; ++at) {
    if (core::Status added = pieces.add(&zero, 1); !added) return added;
  }
  return pieces.finish();
}

core::Status writeText(output::OutputFile& file, std::string_view text) {
  return file.write(text.data(), text.size());
}

std::string infoElement(const Caption& caption, std::uint64_t glbBytes) {
  return "<script type=\"application/json\" id=\"kzr-info\">{\"name\":" +
         scriptJsonString(caption.name) + ",\"figures\":" + scriptJsonString(caption.figures) +
         ",\"glbBytes\":" + std::to_string(glbBytes) + "}</script>\n";
}

}  // namespace

core::Status writeScenePage(output::OutputFile& file, const Caption& caption, gltf::Scene& scene,
                            output::SpillFile& buffer, gltf::SizeLimit limit) {
  gltf::GlbHead head = gltf::glbHeadOf(scene, buffer, file.path(), limit);
  if (!head.status) return head.status;
  return writePage(file, caption, GlbParts{head.bytes, buffer, head.length});
}

core::Status writePage(output::OutputFile& file, const Caption& caption, const GlbParts& glb,
                       std::size_t pieceCharacters) {
  std::string_view page = pageTemplate();
  std::size_t title = page.find(TITLE_MARK);
  std::size_t data = page.find(DATA_MARK);
  std::size_t afterTitle = title + TITLE_MARK.size();
  const std::string name = htmlText(caption.name), info = infoElement(caption, glb.length);
  for (std::string_view part :
       {page.substr(0, title), std::string_view(name), page.substr(afterTitle, data - afterTitle),
        std::string_view(info)}) {
    if (core::Status written = writeText(file, part); !written) return written;
  }
  if (core::Status written = writeGlb(file, glb, pieceCharacters); !written) return written;
  return writeText(file, page.substr(data + DATA_MARK.size()));
}

std::string htmlText(const std::string& text) {
  std::string out;
  for (char c : core::validUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// '<' as an escape too, so that no "</script" or "<!--" can appear inside the element.
std::string scriptJsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : core::validUtf8(text)) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&' || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace kzr::html
