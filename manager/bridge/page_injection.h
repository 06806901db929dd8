#pragma once
// Puts the bridge's scripts into a page: a block of <script> elements
// placed at the start of the page's <head>, so that they run before any
// script of the page.
#include <string>
#include <string_view>

namespace bridge {

// A <script> element that runs `code`. Sequences that would end the element
// early or change how the browser reads it ("</script", "<!--") are written
// with an escaped character, which JavaScript reads back the same in
// strings, template literals and regular expressions.
std::string ScriptElement(std::string_view code);

// `html` with `block` right after its <head> start tag; without a <head>,
// right after the <html> start tag; without either, at the start (after a
// leading doctype).
std::string InjectAtHeadStart(std::string_view html, std::string_view block);

}  // namespace bridge
