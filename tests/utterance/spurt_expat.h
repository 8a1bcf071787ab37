// Python's expat judges the spurt XML our writers print: well-formed, every attribute once, and
// the values and texts it decodes.
#ifndef QN_TESTS_UTTERANCE_SPURT_EXPAT_H
#define QN_TESTS_UTTERANCE_SPURT_EXPAT_H

#include <string>

#include "tests/common/qn_test_files.h"

namespace sptest {

// What expat reports for the document: "" when it is well-formed, else its error. With dump set,
// the element events are printed one per line instead: "S name k=v ..." with the attributes
// sorted (backslash, line feed and tab in values written \\, \n and \t), "T text" for the
// stripped character data between two tags when it is not blank, "E name".
inline std::string expat(const std::string &xml, bool dump = false, int *status = nullptr) {
  qntest::TempFile f("expat");
  if (!qntest::write_file(f.path, xml)) return "cannot write";
  const std::string script =
      "import sys, xml.parsers.expat as e\n"
      "out = []\n"
      "text = []\n"
      "def flush():\n"
      "    d = ''.join(text).strip()\n"
      "    if d: out.append('T ' + d)\n"
      "    del text[:]\n"
      "def esc(v): return v.replace('\\\\', '\\\\\\\\').replace('\\n', '\\\\n').replace('\\t', '\\\\t')\n"
      "def s(n, a):\n"
      "    flush()\n"
      "    out.append('S ' + n + ''.join(' %s=%s' % (k, esc(a[k])) for k in sorted(a)))\n"
      "def end(n):\n"
      "    flush()\n"
      "    out.append('E ' + n)\n"
      "p = e.ParserCreate()\n"
      "p.StartElementHandler = s\n"
      "p.EndElementHandler = end\n"
      "p.CharacterDataHandler = text.append\n"
      "try:\n"
      "    p.ParseFile(open(sys.argv[1], 'rb'))\n"
      "except e.ExpatError as x:\n"
      "    print(x)\n"
      "    sys.exit(0)\n"
      "if sys.argv[2] == '1':\n"
      "    print('\\n'.join(out))\n";
  qntest::TempFile py("expat_py");
  if (!qntest::write_file(py.path, script)) return "cannot write";
  int rc = 0;
  std::string out = qntest::run_output(std::string(QN_PYTHON3) + " " + py.path + " " + f.path + " " +
                                           (dump ? "1" : "0"),
                                       &rc);
  if (status) *status = rc;
  if (rc != 0) return "python failed";
  return out;
}

}  // namespace sptest

#endif
