<?xml version="1.0" encoding="UTF-8"?>
<lexicon xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" xml:lang="de">
  <lexeme>
    <grapheme>Chat</grapheme>
    <phoneme>ta</phoneme>
  </lexeme>
</lexicon>
