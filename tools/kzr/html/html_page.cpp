/*
 * Puts a finished scene into one HTML page by filling the template's two marks. writeScenePage()
 * gets the .glb's head and passes it on to writePage(), which builds everything that precedes the
 * buffer's pieces, has those pieces finished, and joins the two before the template's tail. The
 * pieces were filled while the scene's buffer was being written, so by now their text may already
 * be in the page's own file.
 */
#include "html/html_page.h"

#include <cstdio>
#include <string_view>

#include "core/utf8.h"
#include "gltf/gltf_writer.h"
#include "html/page_template.h"

namespace kzr::html {

namespace {

constexpr std::string_view TITLE_MARK = "@KZR_TITLE@";
constexpr std::string_view DATA_MARK = "@KZR_DATA@";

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
                            const output::SpillFile& buffer, BufferPieces& pieces,
                            gltf::SizeLimit limit) {
  gltf::GlbHead head = gltf::glbHeadOf(scene, buffer, file.path(), limit);
  if (!head.status) return head.status;
  return writePage(file, caption, GlbParts{head.bytes, buffer, head.length}, pieces);
}

core::Status writePage(output::OutputFile& file, const Caption& caption, const GlbParts& glb,
                       BufferPieces& pieces) {
  std::string_view page = pageTemplate();
  // Both marks must be in the template, the title's first: the middle part's length is data -
  // afterTitle, which is unsigned.
  std::size_t title = page.find(TITLE_MARK);
  std::size_t data = page.find(DATA_MARK);
  std::size_t afterTitle = title + TITLE_MARK.size();
  const std::string name = htmlText(caption.name), info = infoElement(caption, glb.length);
  // All that goes before the buffer's pieces, and spaces up to a whole block, so that the
  // filesystem can put it in front of the pieces already written.
  std::string before;
  for (std::string_view part :
       {page.substr(0, title), std::string_view(name), page.substr(afterTitle, data - afterTitle),
        std::string_view(info)}) {
    before += part;
  }
  if (core::Status packed = appendHeadPieces(before, glb, pieces.pieceBytes(), file.path());
      !packed) {
    return packed;
  }
  // The outer remainder keeps text that already ends on a block from gaining another: with a block
  // of 4096, 5000 bytes get 3192 spaces and 8192 get none.
  before.append((output::HEAD_BLOCK - before.size() % output::HEAD_BLOCK) % output::HEAD_BLOCK,
                ' ');
  // Padding that the .glb's length counts but the buffer lacks: a head of 1000 bytes, a buffer of
  // 10 and a length of 1012 leave 2.
  auto zeros = static_cast<std::size_t>(glb.length - glb.head.size() - glb.buffer.size());
  // Must come before text() is used, as it waits until the last piece's text is written.
  if (core::Status finished = pieces.finish(zeros); !finished) return finished;
  if (pieces.text().isInOutput()) {
    if (core::Status inserted = file.insertHead(before); !inserted) return inserted;
  } else {
    if (core::Status written = writeText(file, before); !written) return written;
    if (core::Status copied = file.writeFrom(pieces.text()); !copied) return copied;
  }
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
