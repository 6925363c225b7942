"""Quirn: the agent-bridge runtime bundled with Scrivlet.

It drives installed agent tools (Claude Code, Codex, Grok) in their headless
modes on behalf of the application, inside project folders that were granted
explicitly, and answers over one JSON reply per command.
"""

VERSION = "0.2.0"
