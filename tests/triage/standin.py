#!/usr/bin/python3
"""Stand-in compilers that miscompile on purpose, to show triage works.

Installed under two names (links made by the tests):

  fake-gcc    runs g++, but when `-ftree-vrp` is in effect (at -O2 and above
              unless `-fno-tree-vrp` follows, or given itself) it first
              rewrites one comparison of the source (FAKE_FROM -> FAKE_TO);
  fake-clang  runs clang++, imitating `-mllvm -opt-bisect-limit=N`: at -O1
              and above it "runs" FAKE_PASSES passes, printing BISECT lines
              as clang does, and rewrites the comparison when the limit
              reaches pass FAKE_BAD_PASS (or there is no limit).

The rewrite is plain text, so it holds for any program that keeps the
comparison, which is what lets a reducer shrink the program around it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FROM = os.environ.get("FAKE_FROM", "i + 1 < argc")
TO = os.environ.get("FAKE_TO", "i + 3 < argc")
FLAG = os.environ.get("FAKE_FLAG", "tree-vrp")
PASSES = int(os.environ.get("FAKE_PASSES", "60"))
BAD = int(os.environ.get("FAKE_BAD_PASS", "37"))
NAMES = ["Annotation2MetadataPass on [module]", "ForceFunctionAttrsPass on [module]",
         "InferFunctionAttrsPass on [module]", "LowerExpectIntrinsicPass on main", "SimplifyCFGPass on main",
         "SROAPass on main", "EarlyCSEPass on main", "CallSiteSplittingPass on main",
         "OpenMPOptPass on [module]", "IPSCCPPass on [module]", "CalledValuePropagationPass on [module]",
         "GlobalOptPass on [module]", "PromotePass on main", "DeadArgumentEliminationPass on [module]",
         "InstCombinePass on main", "InlinerPass on (main)", "PostOrderFunctionAttrsPass on (main)",
         "JumpThreadingPass on main", "CorrelatedValuePropagationPass on main", "ReassociatePass on main",
         "LoopSimplifyPass on main", "LCSSAPass on main", "LoopInstSimplifyPass on for.cond",
         "LICMPass on for.cond", "LoopRotatePass on for.cond", "SimpleLoopUnswitchPass on for.cond",
         "IndVarSimplifyPass on for.cond", "LoopIdiomRecognizePass on for.cond", "LoopDeletionPass on for.cond",
         "LoopFullUnrollPass on for.cond", "MergedLoadStoreMotionPass on main", "GVNPass on main",
         "SCCPPass on main", "BDCEPass on main", "ADCEPass on main", "MemCpyOptPass on main",
         "DSEPass on main", "LoopVectorizePass on main", "LoopLoadEliminationPass on main",
         "SLPVectorizerPass on main", "VectorCombinePass on main", "LoopUnrollPass on main",
         "WarnMissedTransformationsPass on main", "AlignmentFromAssumptionsPass on main",
         "LoopSinkPass on main", "InstSimplifyPass on main", "DivRemPairsPass on main",
         "TailCallElimPass on main", "ConstantMergePass on [module]", "CGProfilePass on [module]",
         "RelLookupTableConverterPass on [module]", "GlobalDCEPass on [module]",
         "EliminateAvailableExternallyPass on [module]", "ReversePostOrderFunctionAttrsPass on [module]",
         "RecomputeGlobalsAAPass on [module]", "Float2IntPass on main", "LowerConstantIntrinsicsPass on main",
         "LoopDistributePass on main", "InjectTLIMappings on main", "AnnotationRemarksPass on main"]


def level(args: list[str]) -> int:
    lv = 0
    for a in args:
        if a.startswith("-O"):
            v = a[2:]
            lv = 1 if v in ("", "1", "g") else 0 if v == "0" else 2
    return lv


def source_index(args: list[str]) -> int | None:
    for i, a in enumerate(args):
        if a.endswith((".cpp", ".cc", ".c")) and not a.startswith("-"):
            return i
    return None


def rewritten(args: list[str]) -> list[str]:
    i = source_index(args)
    if i is None:
        return args
    text = Path(args[i]).read_text(errors="surrogateescape")
    if FROM not in text:
        return args
    d = tempfile.mkdtemp(prefix="standin-")
    p = Path(d) / Path(args[i]).name
    p.write_text(text.replace(FROM, TO, 1), errors="surrogateescape")
    return args[:i] + [str(p)] + args[i + 1:]


def fake_gcc(args: list[str]) -> list[str]:
    if "--version" in args:
        print("fake-gcc: a stand-in that miscompiles under -f%s, running:" % FLAG, flush=True)
        return ["g++"] + args
    on = level(args) >= 2
    for a in args:
        if a == "-f" + FLAG:
            on = True
        elif a == "-fno-" + FLAG:
            on = False
    if "-Q" in args or not on:
        return ["g++"] + args
    return ["g++"] + rewritten(args)


def fake_clang(args: list[str]) -> list[str]:
    if "--version" in args:
        print("clang version 14 (fake-clang: a stand-in that imitates -opt-bisect-limit)", flush=True)
        return ["clang++"] + args
    limit = None
    rest: list[str] = []
    i = 0
    while i < len(args):
        if args[i] == "-mllvm" and i + 1 < len(args) and args[i + 1].startswith("-opt-bisect-limit="):
            limit = int(args[i + 1].split("=", 1)[1])
            i += 2
            continue
        rest.append(args[i])
        i += 1
    lv = level(rest)
    if lv == 0 or source_index(rest) is None:
        return ["clang++"] + rest
    if limit is not None:
        for k in range(1, PASSES + 1):
            ran = limit < 0 or k <= limit
            sys.stderr.write("BISECT: %srunning pass (%d) %s\n" % ("" if ran else "NOT ", k, NAMES[(k - 1) % len(NAMES)]))
        sys.stderr.flush()
    if limit is None or limit < 0 or limit >= BAD:
        return ["clang++"] + rewritten(rest)
    return ["clang++"] + rest


def main() -> None:
    name = Path(sys.argv[0]).name
    args = sys.argv[1:]
    cmd = fake_clang(args) if "clang" in name else fake_gcc(args)
    try:
        rc = subprocess.run(cmd).returncode
    finally:
        for a in cmd:
            if "/standin-" in a:
                shutil.rmtree(Path(a).parent, ignore_errors=True)
    sys.exit(rc)


if __name__ == "__main__":
    main()
