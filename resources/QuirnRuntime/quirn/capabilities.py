"""The "generation-capabilities" command: the four families with what this
runtime admits of each, and for one probed executable a preflight verdict.

A family's admission names the executable the runtime would run for it: the
one its consumer configuration names. A probe of one executable judges that
very file (an absolute path to a regular file this user may run, links
resolved, its digest and its answer to "--version"), because connecting it
writes that path into the configuration and generation then runs exactly that
file. So a probed family's admission is the verdict on the probed file; the
other families read as in a plain probe.
"""

import os
import time

from . import admission, consumer, families, supervisor

SCHEMA_VERSION = 1
GENERATION_SCHEMAS = [2, 3]
# The application stops the probe 8 s after starting it; the runtime answers
# within this much of its own start, however long the tools it asks take.
BUDGET = 6.5

UNVERIFIED = {"status": "unverified", "admitted_version": None, "executable_sha256": None,
              "recipe_sha256": None, "parser_sha256": None, "evidence_sha256": None}


def _configured_executable(family, consumer_dir):
    """The executable the runtime would run for the family, or None."""
    try:
        return consumer.load(consumer_dir, family.id).executable
    except (consumer.Missing, consumer.Invalid):
        return None


def _record(family, admitted):
    if admitted is None or not admitted.verified:
        return dict(UNVERIFIED)
    return {
        "status": "verified",
        "admitted_version": admitted.version,
        "executable_sha256": admitted.sha256,
        "recipe_sha256": family.recipe_sha256(),
        "parser_sha256": family.parser_sha256(),
        "evidence_sha256": admitted.evidence_sha256,
    }


class _Probe:
    def __init__(self, consumer_dir, environment, signals, cache, asks_end):
        self.consumer_dir = consumer_dir
        self.environment = environment
        self.signals = signals
        self.cache = cache
        # Every question to a tool is over by then, stop and clean-up included.
        self.asks_end = asks_end

    def admit(self, executable):
        """The admission of a runnable file, or None when it is not one."""
        try:
            return admission.admit(executable, self.environment, self.signals, self.cache, self.asks_end)
        except (admission.Missing, admission.NotExecutable):
            return None

    def configured_admission(self, family):
        if not family.available:
            return dict(UNVERIFIED)
        executable = _configured_executable(family, self.consumer_dir)
        return _record(family, self.admit(executable) if executable is not None else None)

    def judge(self, family, executable):
        """The preflight of `executable`, and the family's admission when the
        file is one the family could run (None otherwise)."""
        def verdict(status, digest=None):
            return {"cli": family.id, "status": status, "executable_sha256": digest}
        if not os.path.isabs(executable):
            return verdict("invalid_executable"), None
        try:
            admission.inspect(executable)
        except admission.Missing:
            return verdict("missing"), None
        except admission.NotExecutable:
            return verdict("invalid_executable"), None
        if not family.available:
            return verdict("invalid_executable"), None
        admitted = self.admit(executable)
        if admitted is None:
            # Gone or changed while it was asked.
            return verdict("invalid_executable"), None
        record = _record(family, admitted)
        return verdict("compatible" if admitted.verified else "admission_unverified", admitted.sha256), record


def run(consumer_dir, environment, signals, started, probed_cli=None, probed_executable=None):
    """The capability reply, or None when the runtime was asked to stop."""
    cache = admission.Cache(consumer_dir)
    probe = _Probe(consumer_dir, environment, signals, cache, started + BUDGET - supervisor.STOP_ALLOWANCE)
    try:
        preflight = probed = None
        if probed_cli is not None:
            # The question asked comes first, while the budget is whole.
            preflight, probed = probe.judge(families.FAMILIES[probed_cli], probed_executable)
        records = {}
        for family in families.FAMILIES.values():
            if signals.stop_requested:
                return None
            admitted = probed if probed is not None and family.id == probed_cli else probe.configured_admission(family)
            records[family.id] = family.record(admitted)
        if signals.stop_requested:
            return None
    finally:
        cache.close()
    return {
        "schema_version": SCHEMA_VERSION,
        "generation_schemas": GENERATION_SCHEMAS,
        "families": list(records.values()),
        "preflight": preflight,
    }
