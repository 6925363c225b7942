"""Every error and warning code a generation reply carries, with its message.

Where the application has a sentence and a recovery for a condition, the code
is the one its table of failures names ("authentication_required",
"timeout", "cancelled", "cli_missing", "path_not_allowed", "policy_unverified",
"protocol_error", "unexpected_tool_event"); a code it does not name reads as
"Quirn failed (code)." there. Nothing else in the runtime spells a code.
"""

INVALID_REQUEST = "invalid_request"
UNSUPPORTED_SCHEMA = "unsupported_schema"
CLI_UNAVAILABLE = "cli_unavailable"
CONSUMER_CONFIG_MISSING = "consumer_config_missing"
CONSUMER_CONFIG_INVALID = "consumer_config_invalid"
PROJECT_UNAVAILABLE = "project_unavailable"
PATH_NOT_ALLOWED = "path_not_allowed"
CLI_MISSING = "cli_missing"
POLICY_UNVERIFIED = "policy_unverified"
INPUT_TOO_LARGE = "input_too_large"
CLI_START_FAILED = "cli_start_failed"
CLI_FAILED = "cli_failed"
CLI_ERROR = "cli_error"
AUTHENTICATION_REQUIRED = "authentication_required"
PROTOCOL_ERROR = "protocol_error"
UNEXPECTED_TOOL_EVENT = "unexpected_tool_event"
EMPTY_OUTPUT = "empty_output"
OUTPUT_LIMIT = "output_limit"
CLEANUP_UNCONFIRMED = "cleanup_unconfirmed"
RUNTIME_ERROR = "runtime_error"
CANCELLED = "cancelled"
TIMEOUT = "timeout"

MESSAGES = {
    INVALID_REQUEST: "The request does not follow the generation protocol.",
    UNSUPPORTED_SCHEMA: "This runtime answers generation schemas 2 and 3.",
    CLI_UNAVAILABLE: "Antigravity is unavailable in this release.",
    CONSUMER_CONFIG_MISSING: "The agent tool has no consumer configuration.",
    CONSUMER_CONFIG_INVALID: "The agent tool's consumer configuration is unsafe or malformed.",
    PROJECT_UNAVAILABLE: "The project folder is missing or not named by its canonical path.",
    PATH_NOT_ALLOWED: "The project folder is not granted to this agent tool.",
    CLI_MISSING: "The configured agent tool executable is unavailable.",
    POLICY_UNVERIFIED: "The agent tool did not answer its version check, so it is not admitted.",
    INPUT_TOO_LARGE: "The prompt is longer than this agent tool accepts as one argument.",
    CLI_START_FAILED: "The agent tool could not be started.",
    CLI_FAILED: "The agent tool exited with an error.",
    CLI_ERROR: "The agent tool reported an error.",
    AUTHENTICATION_REQUIRED: "The agent tool is not signed in.",
    PROTOCOL_ERROR: "The agent tool's answer could not be read as plain text.",
    UNEXPECTED_TOOL_EVENT: "The agent tool answered with a tool call instead of text.",
    EMPTY_OUTPUT: "The agent tool gave an empty answer.",
    OUTPUT_LIMIT: "The answer was longer than the output limit.",
    CLEANUP_UNCONFIRMED: "The agent tool's processes could not be confirmed stopped.",
    RUNTIME_ERROR: "The runtime met an unexpected error.",
    CANCELLED: "The request was cancelled.",
    TIMEOUT: "The request timed out.",
}
