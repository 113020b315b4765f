# What the console says of a failed job: Snakemake's own lists of the job's files (its input and
# output, its command, the outputs it removes: tens of kilobytes for a lane of many samples) stay
# in Snakemake's log (.snakemake/log/), and the run's last lines on the console are each failed
# job's own message, the end of its log, with the log's path. Only the console is shortened: the
# log file gets every line.
from snakemake.logging import logger

# [(rule, [log, ...])] of the jobs that failed, in the order they failed
FAILED_JOBS = []
# lines of a failed job's log that the console shows, and the characters of each of its commands
# (the log says every command before it runs, with the files it is given): a message is shown
# whole
FAILED_LOG_LINES = 8
COMMAND_WIDTH = 300
# the items of a job's description that list files, each on one line or, for its command, on the
# lines indented below it
FILE_LIST_ITEMS = ("    input: ", "    output: ", "    shell:")
REMOVED_OUTPUTS = "Removing output files of failed job "
# why a job runs, which may list files too ("Missing output files: ...")
REASON = "    reason: "


def note_failure(msg):
    if msg.get("level") == "job_error":
        FAILED_JOBS.append((msg.get("name"), [str(path) for path in msg.get("log") or []]))


def brief_reason(line):
    """A job's reason ("Missing output files: a, b; Code has changed ...") without its files"""
    clauses = line[len(REASON):].split("; ")
    heads = [clause.split(": ", 1)[0] for clause in clauses]
    listed = any(": " in clause for clause in clauses)
    return REASON + "; ".join(heads) + (" (the files are listed in the log)" if listed else "")


def without_file_lists(text):
    """text of a message for the console: a job's description without the items that list its
    files, and the outputs a failed job removes without their list"""
    if text.lstrip("\x1b[0123456789m").startswith(REMOVED_OUTPUTS):
        first, _, rest = text.partition(":\n")
        # the colour's end, when the console has colours, stays
        return first + ": listed in the log" + ("\x1b[0m" if rest.endswith("\x1b[0m") else "")
    kept = []
    in_command = False
    for line in text.split("\n"):
        if in_command and line.startswith("        "):
            continue
        in_command = False
        if line.startswith(FILE_LIST_ITEMS):
            in_command = line.startswith("    shell:")
            continue
        if line.startswith(REASON):
            line = brief_reason(line)
        kept.append(line)
    return "\n".join(kept)


def log_end(path):
    """The last lines of a job's log, each command cut to COMMAND_WIDTH characters; [] for none"""
    try:
        with open(path, errors="replace") as text:
            lines = [line.rstrip("\n") for line in text]
    except OSError:
        return []
    return [line[: COMMAND_WIDTH - 3] + "..."
            if line.startswith("command") and len(line) > COMMAND_WIDTH else line
            for line in lines[-FAILED_LOG_LINES:]]


def failure_summary():
    """The console's last lines: each failed job, the end of its log and the log's path"""
    lines = []
    for rule, logs in FAILED_JOBS:
        if not logs:
            lines.append(f"quillsort: job {rule} failed; it has no log")
        for path in logs:
            end = log_end(path)
            lines.append(f"quillsort: job {rule} failed; the end of its log, '{path}':"
                         if end else f"quillsort: job {rule} failed; its log '{path}' is empty")
            lines += ["    " + line for line in end]
    return "\n".join(lines)


def say_failures_last(handler):
    """Makes the console handler show messages without file lists, and the failed jobs' messages
    after Snakemake's last line ("Complete log: ..."), so that they end the console"""
    decorate = handler.decorate

    def shortened(record):
        text = without_file_lists(decorate(record))
        if FAILED_JOBS and record.getMessage().startswith("Complete log: "):
            text += "\n" + failure_summary()
        return text

    handler.decorate = shortened


if workflow.mode == Mode.default and logger.stream_handler is not None:
    logger.log_handler.append(note_failure)
    say_failures_last(logger.stream_handler)
