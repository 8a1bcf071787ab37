// A small rule set in rule XML, shared by the rule-set and interpreter suites.
#ifndef QN_TESTS_TEXTDATA_NRULES_FIXTURE_H
#define QN_TESTS_TEXTDATA_NRULES_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "textdata/qntp_nrules.h"

namespace nrulestest {

// Rule text that load parses afresh on each call; pieces and dump turn what the library returns
// into standard strings that a test can compare. Sound entries stand beside odd ones: the pattern
// "broken" leaves its group open, rule "nameless" has no type, and rule "bad" refers to a regex
// "nosuch" that is not defined here. The sequence of the ordering is parted by two blanks and then
// a line break, and "twelve" has more groups than one digit can number.
inline const char *kRulesXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<RULES>
  <regex name="digits"><![CDATA[^([0-9]+)$]]></regex>
  <regex name="pair"><![CDATA[^([a-z]+)-([a-z]+)$]]></regex>
  <regex name="word"><![CDATA[^[a-z]+$]]></regex>
  <regex name="all"><![CDATA[^(.*)$]]></regex>
  <regex name="twelve"><![CDATA[^(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)$]]></regex>
  <regex name="numberdotall"><![CDATA[^a.b$]]></regex>
  <regex name="dotall"><![CDATA[^a.b$]]></regex>
  <regex name="broken"><![CDATA[(unclosed]]></regex>
  <lookup name="words"><![CDATA[{ 'a': 'x y', "b": "", u'c' : u"see", ' ': 'other' }]]></lookup>
  <lookup name="nodefault"><![CDATA[{'k': 'v'}]]></lookup>
  <hrule name="number" separator="." agree_all="true"/>
  <ordering name="default" sequence="first  second
third"/>
  <rule name="r1" type="first">
    <match><com name="R:digits" in="T+00"/></match>
    <replace><com name="VAL" val="" out="T+00"/></replace>
  </rule>
  <rule name="r2" type="second">
    <match><com name="L:words" in="N-01"/><com name="X:prosody" attribute="rate" val="fast"/></match>
    <replace><com val="one two" out="T+01"/></replace>
  </rule>
  <rule name="r3" type="first">
    <match><com name="R:word"/></match>
  </rule>
  <rule name="nameless">
    <match><com name="R:word"/></match>
  </rule>
  <rule name="bad" type="third">
    <match><com name="R:nosuch"/><com name="Q:anything"/></match>
  </rule>
</RULES>
)";

inline QNTP_nrules *load(QNTP_logger *logger = nullptr) {
  return QNTP_deserialise_nrules(logger, kRulesXml);
}

// The strings are copied out, so the vector does not depend on the array afterwards; the array
// itself is not freed here.
inline std::vector<std::string> pieces(QNTP_dystrarray *a) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < QNTP_dystrarray_sz(a); ++i) out.emplace_back(QNTP_dystrarray_idx(a, i));
  return out;
}

// The printed text is copied into out before s is deleted, so the result outlives the buffer.
inline std::string dump(const QNTP_nrules *rs) {
  QNTP_dystr *s = QNTP_dystr_new("", 0);
  QNTP_nrules_print(rs, s);
  std::string out = QNTP_dystr_cstr(s);
  QNTP_dystr_delete(s);
  return out;
}

}  // namespace nrulestest

#endif
