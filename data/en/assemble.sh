#!/bin/bash
# usage: assemble.sh QN_TPDB OUT NAME=PAYLOAD ...
# A new container with the header values of the US English data base, then each payload put in
# under its object name, in the order given.
set -eu
tool=$1 out=$2
shift 2
"$tool" new "$out" LANGUAGE=en REGION=us ACCENT=ga
for pair in "$@"; do
  "$tool" put "$out" "${pair%%=*}" "${pair#*=}"
done
