<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0"
      xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
      xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
      xsi:schemaLocation="http://www.w3.org/2005/01/pronunciation-lexicon
        http://www.w3.org/TR/2008/REC-pronunciation-lexicon-20081014/pls.xsd"
      alphabet="ipa" xml:lang="en-US">
  <metadata>
    <title xmlns="http://purl.org/dc/elements/1.1/">Lexicon of the reader's tests</title>
    <lexeme><grapheme>hidden</grapheme><phoneme>ta</phoneme></lexeme>
  </metadata>
  <!-- two graphemes, one pronunciation -->
  <lexeme>
    <grapheme>Chat</grapheme>
    <grapheme>chats</grapheme>
    <phoneme>tʃat</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>tie</grapheme>
    <phoneme>ta</phoneme>
    <phoneme prefer="true">ˈti</phoneme>
    <phoneme prefer="true">tit</phoneme>
  </lexeme>
  <lexeme role="qndr:entry_noun noun">
    <grapheme>tea</grapheme>
    <phoneme alphabet="qndr">t	iy0</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>sampa</grapheme>
    <phoneme alphabet="x-sampa">s a</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>&#x41;na</grapheme>
    <phoneme><![CDATA[a.na]]></phoneme>
    <example>Ana sings.</example>
  </lexeme>
  <lexeme>
    <grapheme>ice cream</grapheme>
    <grapheme>icecream</grapheme>
    <phoneme alphabet="default">ay s k r iy m</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>Anna</grapheme>
    <alias>Ana</alias>
  </lexeme>
</lexicon>
