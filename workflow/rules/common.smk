# What the run holds: its lanes and read files, the samples of each lane, and the names of
# everything the workflow writes. The samples come from quillsplit-sheet, which alone reads
# sample sheets.
import glob
import hashlib
import json
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unicodedata

from snakemake.exceptions import WorkflowError

# Snakemake 7's own SLURM support (--slurm) reads USER before its first job, and cron, containers
# and CI jobs may run without it
os.environ.setdefault("USER", pwd.getpwuid(os.getuid()).pw_name)

RESULTS = os.path.normpath(config["results"])
WORK = f"{RESULTS}/work"
SCRIPTS = os.path.join(workflow.basedir, "scripts")
# the helper scripts run under Snakemake's own Python, whatever "python3" the PATH holds
PYTHON = sys.executable
CHUNK_READS = config["chunk_reads"]

# <name>_L00<lane>_R<read>_001.fastq.gz, as the sequencer's converter names its files
FASTQ_NAME = re.compile(r".+_L00(?P<lane>[1-8])_R(?P<read>[1-9])_001\.f(ast)?q(\.gz)?")
# a chunk as scripts/chunk.sh names it
CHUNK_NAME = re.compile(r"p[0-9]+\.fastq")
# a file of reads, whatever its name says beyond that
READS_FILE = re.compile(r".+\.f(ast)?q(\.gz)?")


def program(name):
    """The program's path: in bin_dir or a folder right under it (a CMake build keeps each
    program in its own source folder's place), else on the PATH"""
    if config["bin_dir"]:
        folder = os.path.abspath(config["bin_dir"])
        candidates = [os.path.join(folder, name)] + sorted(glob.glob(os.path.join(folder, "*", name)))
        for path in candidates:
            if os.path.isfile(path) and os.access(path, os.X_OK):
                return path
        raise WorkflowError(f"no program {name} in '{folder}': build the project first "
                            "(make build), or set bin_dir")
    path = shutil.which(name)
    if path is None:
        raise WorkflowError(f"'{name}' is not on the PATH: install the project, or set bin_dir")
    return path


QUILLSPLIT = program("quillsplit")
QUILLSPLIT_SHEET = program("quillsplit-sheet")
QUILLSPLIT_REPORT = program("quillsplit-report")


def report_has_html():
    """Whether this quillsplit-report writes the HTML page (--html), as its help text says"""
    help_text = subprocess.run([QUILLSPLIT_REPORT, "-h"], capture_output=True, text=True)
    return "--html" in help_text.stdout + help_text.stderr


REPORT_HTML = report_has_html()


def run_files(inputs):
    """{(lane, read): [file, ...]} of a folder or a list of files"""
    paths = []
    for item in [inputs] if isinstance(inputs, str) else inputs:
        if os.path.isdir(item):
            names = sorted(n for n in os.listdir(item) if FASTQ_NAME.fullmatch(n))
            paths += [os.path.join(item, n) for n in names]
        elif isinstance(inputs, str) and not os.path.lexists(item):
            # one name is a folder of the run's files: a misspelt one is said as such, not
            # taken for a file with a bad name
            raise WorkflowError(f"the input folder '{item}' is missing: there is no such folder"
                                " (input in config.yaml, or --config input=...)")
        else:
            paths.append(item)
    files = {}
    for path in paths:
        if not os.path.isfile(path):
            raise WorkflowError(f"no FASTQ file '{path}'" + (
                "" if os.path.lexists(path) else ": it is missing"))
        match = FASTQ_NAME.fullmatch(os.path.basename(path))
        if match is None:
            raise WorkflowError(f"'{path}' is not named <name>_L00<lane>_R<read>_001.fastq.gz")
        key = (int(match["lane"]), int(match["read"]))
        files.setdefault(key, []).append(os.path.abspath(path))
    if not files:
        raise WorkflowError(f"no file named <name>_L00<lane>_R<read>_001.fastq.gz in {inputs}")
    return files


def sheet_options():
    # the threshold of config.yaml, when it gives one, wins over the sheet's: the converter writes
    # it into each lane's settings and checks the rows that can both claim one read at it. With a
    # run folder, the converter checks each lane and its read structures against the folder.
    options = ["-t", str(config["threshold"])] if str(config["threshold"]) else []
    if RUN_FOLDER:
        options += ["-f", RUN_FOLDER]
        if config["read_structures"]:
            options += ["-x", config["read_structures"]]
    return options + (["-e"] if config["sheet_has_descriptions"] else [])


def describe_run_folder(folder):
    """The run folder as quillsplit-sheet -d describes it: {"run_id", "reads": {name: cycles},
    "lanes"}, the lanes those the sheet has samples for, and its lines naming the folder's lanes
    without any"""
    if not os.path.isdir(folder):
        raise WorkflowError(f"the run folder '{folder}' is missing: there is no such folder"
                            " (run_folder in config.yaml, or --config run_folder=...)")
    if config["chunk_reads"] != 0:
        raise WorkflowError("chunk_reads cuts FASTQ files into chunks: a run folder is read one"
                            " job per lane; set chunk_reads: 0")
    described = subprocess.run(
        [QUILLSPLIT_SHEET, "-d"] + sheet_options() + [config["sample_sheet"]],
        capture_output=True, text=True)
    if described.returncode != 0:
        raise WorkflowError(described.stderr.strip())
    return json.loads(described.stdout), described.stderr.splitlines()


# A run folder's path as every job is given it: jobs run in folders of their own
RUN_FOLDER = os.path.abspath(config["run_folder"]) if "run_folder" in config else ""
if RUN_FOLDER:
    FOLDER, LEFT_OUT_LANES = describe_run_folder(RUN_FOLDER)
    LANES = FOLDER["lanes"]
    # the folder's R1 and R2 go through one job as a pair, its index reads with them
    READS = [1, 2] if "R2" in FOLDER["reads"] else [1]
    FILES = {(lane, read): [] for lane in LANES for read in READS}
else:
    FOLDER, LEFT_OUT_LANES = {}, []
    FILES = run_files(config["input"])
    LANES = sorted({lane for lane, _ in FILES})
    READS = sorted({read for _, read in FILES})
for lane in LANES:
    for read in READS:
        if (lane, read) not in FILES:
            raise WorkflowError(f"lane {lane} has no R{read} file, which other lanes have")
LANE_READS = [(lane, read) for lane in LANES for read in READS]
# A lane's read files go to quillsplit two at a time, the second as the first's mate (-p), so that
# a pair is routed in one pass: R1 with R2 (and R3 alone, or with R4). The jobs are named by
# their first read; MATES gives its mate, when it has one.
LEADS = READS[::2]
MATES = {lead: mate for lead, mate in zip(READS[::2], READS[1::2])}
LANE_LEADS = [(lane, lead) for lane in LANES for lead in LEADS]


def reads_of(lead):
    """The read files a job named by its first read routes: that read and its mate"""
    return [lead] + ([MATES[lead]] if lead in MATES else [])


def part_name(name, read, lead):
    """What a job of lead's reads names read's file of the sheet's name (which ends in .fastq.gz):
    with a mate, quillsplit writes it with _R1 (the first read) or _R2 (the mate) before the
    ending, and an index read's always with _I1 or _I2"""
    if isinstance(read, str):
        return f"{name[: -len('.fastq.gz')]}_{read}.fastq.gz"
    if lead not in MATES:
        return name
    return f"{name[: -len('.fastq.gz')]}_R{1 if read == lead else 2}.fastq.gz"


def index_file(path, number):
    """The I<number> file beside a read file: <name>_L00<lane>_I<number>_001 with its suffix"""
    folder, name = os.path.split(path)
    match = FASTQ_NAME.fullmatch(name)
    before, after = name[: match.start("read") - 1], name[match.end("read"):]
    return os.path.join(folder, f"{before}I{number}{after}")


def find_index_files(lane, read):
    """Per read file of the lane and read, in their order, its index files ([I1] or [I1, I2]);
    [] when the headers (or a run folder's index reads) carry the indexes"""
    if config["index_reads"] == "header" or RUN_FOLDER:
        return []
    data = FILES[(lane, read)]
    found = [[index_file(path, n) for n in (1, 2) if os.path.isfile(index_file(path, n))]
             for path in data]
    if config["index_reads"] == "auto" and not any(found):
        return []
    for path, files in zip(data, found):
        if index_file(path, 1) not in files:
            raise WorkflowError(f"no index file '{index_file(path, 1)}' beside '{path}'")
        if len(files) != len(found[0]):
            raise WorkflowError(f"lane {lane}: some read files have an I2 file, others not")
        for file in files:
            if "," in file:
                raise WorkflowError(f"'{file}': quillsplit -I cannot take a name with a ','")
    return found


# R1 and R2 of a lane find the same index files, so both are checked against the same records
INDEX_FILES = {(lane, read): find_index_files(lane, read) for lane, read in LANE_READS}


# the converter's line for a setting of the sheet that it does not apply
NOT_APPLIED_LINE = re.compile(r"sample sheet '.*', line [0-9]+: setting '.*' is not applied")


def lane_settings(lane):
    """quillsplit-sheet's settings of the lane (its threshold for quillsplit -t, its read
    structures, by read: R1, R2, I1, I2, its switches and its samples' projects), and its lines
    naming the sheet's settings it does not apply"""
    with tempfile.TemporaryDirectory() as folder:
        settings = os.path.join(folder, "settings.json")
        run = subprocess.run(
            [QUILLSPLIT_SHEET, "-j", settings, "-L", str(lane)] + sheet_options()
            + [config["sample_sheet"]], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        if run.returncode != 0:
            raise WorkflowError(run.stderr.strip())
        with open(settings) as text:
            return json.load(text), [line for line in run.stderr.splitlines()
                                     if NOT_APPLIED_LINE.fullmatch(line)]


SETTINGS, NOT_APPLIED = {}, []
for lane in LANES:
    SETTINGS[lane], lines = lane_settings(lane)
    # the settings are the sheet's, the same for every lane: each is said once
    NOT_APPLIED += [line for line in lines if line not in NOT_APPLIED]
# The run's name in the views' headings, their JSON and every MultiQC row: the vendor sheet's
# (its [Header]'s RunName, else its Experiment Name), else config.yaml's run_name, else a run
# folder's run Id (RunInfo.xml's), else the name of the folder that holds the sheet
RUN_NAME = SETTINGS[LANES[0]].get("run_name") or config.get("run_name") or FOLDER.get(
    "run_id") or os.path.basename(os.path.dirname(os.path.abspath(config["sample_sheet"])))


def sheet_switch(key, sheet_key):
    """config.yaml's value of a switch, when it gives one (true or false), else the sample sheet's
    (quillsplit-sheet -j's sheet_key: the sheet's settings are the same in every lane), else
    false; and whether the sheet's decided"""
    if isinstance(config[key], bool):
        return config[key], False
    return SETTINGS[LANES[0]].get(sheet_key, False), True


# Each sample's lanes joined (the unmatched reads' too): config.yaml's merge_lanes, else the
# sheet's NoLaneSplitting
MERGE_LANES, _ = sheet_switch("merge_lanes", "merge_lanes")


def kept_index_reads():
    """The index reads written beside the reads ("I1", "I2"), with keep_index_reads (or the
    sheet's CreateFastqForIndexReads): every lane needs the same index files"""
    keep, from_sheet = sheet_switch("keep_index_reads", "keep_index_reads")
    if not keep:
        return []
    asked = "the sample sheet's CreateFastqForIndexReads" if from_sheet else "keep_index_reads"
    instead = "; set keep_index_reads: false to run without them" if from_sheet else ""
    if RUN_FOLDER:
        index_reads = [read for read in ("I1", "I2") if read in FOLDER["reads"]]
        if not index_reads:
            raise WorkflowError(f"{asked} needs index reads, which the run folder"
                                f" '{RUN_FOLDER}' has none of{instead}")
        return index_reads
    counts = {len(INDEX_FILES[(lane, READS[0])][0]) if INDEX_FILES[(lane, READS[0])] else 0
              for lane in LANES}
    if counts == {0}:
        raise WorkflowError(f"{asked} needs index-read files beside the read files"
                            f" (index_reads: files or auto){instead}")
    if len(counts) > 1:
        raise WorkflowError(f"{asked} needs the same index-read files in every lane{instead}")
    return ["I1", "I2"][: counts.pop()]


# The index reads are written by the lane's first job (that of R1 and R2) only; the files a lane
# writes are those of its reads and, on request, of its index reads.
INDEX_OUTPUTS = kept_index_reads()
OUTPUT_READS = READS + INDEX_OUTPUTS
LANE_OUTPUTS = [(lane, read) for lane in LANES for read in OUTPUT_READS]


def read_tag(read):
    """R<n> of a read's number, or the index read's own name (I1, I2)"""
    return read if isinstance(read, str) else f"R{read}"


def job_outputs(lead):
    """The reads whose files a job named by its first read writes"""
    return reads_of(lead) + (INDEX_OUTPUTS if lead == LEADS[0] else [])


def index_options(lane, read, files=None):
    """quillsplit's -I options for the lane and read's files (or for the given index files)"""
    per_data_file = INDEX_FILES[(lane, read)] if files is None else files
    return " ".join(f"-I {shlex.quote(','.join(files))}" for files in per_data_file)


def mate_options(lane, lead, files=None):
    """quillsplit's -p options for the mates of the lane and lead's files (or for the given mate
    files); none when the lead has no mate"""
    if lead not in MATES:
        return ""
    mates = FILES[(lane, MATES[lead])] if files is None else files
    return " ".join(f"-p {shlex.quote(path)}" for path in mates)


for lane, lead in LANE_LEADS:
    if lead in MATES and len(FILES[(lane, lead)]) != len(FILES[(lane, MATES[lead])]):
        raise WorkflowError(f"lane {lane}: {len(FILES[(lane, lead)])} R{lead} files but"
                            f" {len(FILES[(lane, MATES[lead])])} R{MATES[lead]} files: each read"
                            " file needs its mate")


# the converter's line for a pair of rows that can both claim one read at the threshold
CLASH_LINE = re.compile(r"rows .+ can both claim one read at -t [0-9]+(,[0-9]+)?: .+")


def sheet_rows(lane):
    """quillsplit-sheet's list of the lane's rows ('<Sample_ID>_S<n>' TAB code) and its lines
    naming the pairs of rows that can both claim one read at the threshold"""
    listing = subprocess.run(
        [QUILLSPLIT_SHEET, "-l", "-L", str(lane)] + sheet_options() + [config["sample_sheet"]],
        capture_output=True, text=True)
    if listing.returncode != 0:
        raise WorkflowError(listing.stderr.strip())
    clashes = [line for line in listing.stderr.splitlines() if CLASH_LINE.fullmatch(line)]
    return listing.stdout.splitlines(), clashes


ROWS, CLASHES = {}, {}
for lane in LANES:
    ROWS[lane], CLASHES[lane] = sheet_rows(lane)


def clash_notice():
    """What the console says, before the first job and at the end, when rows of a lane can both
    claim one read at the threshold: the pairs and the margin in force, after the lanes of a run
    folder left out for want of samples; "" when there is nothing to say"""
    left_out = [f"quillsort: {line}" for line in LEFT_OUT_LANES]
    lines = [f"quillsort: lane {lane}: {clash}" for lane in LANES for clash in CLASHES[lane]]
    if not lines:
        return "\n".join(left_out)
    margin = config["margin"]
    if margin < 0:
        lines.append(
            "quillsort: WARNING: margin -1 is in force: each such read goes to the first of the"
            " rows that match it, even when a later row is closer, and the run still ends with"
            " status 0; set margin: 1 (or more) to send each read to its closest row")
    else:
        lines.append(
            f"quillsort: margin {margin} is in force (quillsplit -D {margin}): each such read goes"
            f" to its closest row, or is lost as ambiguous when a row of another sample is within"
            f" {margin} more mismatch{'' if margin == 1 else 'es'}; each lane's explanation.txt"
            " counts them")
    return "\n".join(left_out + lines)


CLASH_NOTICE = clash_notice()
# What the console says of the sheet before the first job and at the end: the settings the
# converter does not apply, each once, then the rows that can both claim one read
SHEET_NOTICE = "\n".join([f"quillsort: {line}" for line in NOT_APPLIED]
                          + ([CLASH_NOTICE] if CLASH_NOTICE else []))


with open(config["sample_sheet"], "rb") as sheet_bytes:
    SHEET_DIGEST = hashlib.sha256(sheet_bytes.read()).hexdigest()
# <Sample_ID>_S<n> of each lane's samples, in sheet order
STEMS = {lane: list(dict.fromkeys(row.split("\t")[0] for row in ROWS[lane])) for lane in LANES}
for stem in {stem for lane in LANES for stem in STEMS[lane]}:
    # the stems name output files, where Snakemake reads braces as wildcards
    if "{" in stem or "}" in stem:
        raise WorkflowError(
            f"sample sheet '{config['sample_sheet']}': sample '{stem.rsplit('_S', 1)[0]}' holds a"
            " brace, which Snakemake takes for a wildcard in file names: rename its file")
ALL_STEMS = list(dict.fromkeys(stem for lane in LANES for stem in STEMS[lane]))

# Folders of the results folder that the workflow keeps for its own files: no project takes one
OWN_FOLDERS = {"reports", "logs", "sheets", "written", "work"}


def shown(text):
    """text for a message, each control character as \\xNN"""
    return "".join(c if c.isprintable() or c == " " else f"\\x{ord(c):02x}" for c in text)


def unsafe_project(project):
    """Why project cannot be the name of a folder in the results folder, or None when it can"""
    if project in ("", ".", ".."):
        return "a folder needs a name other than '', '.' and '..'"
    if "/" in project:
        return "it holds a '/'"
    if any(unicodedata.category(c) == "Cc" for c in project):
        return "it holds a control character"
    if project.startswith("-"):
        return "it starts with '-', which programs take for an option"
    if "{" in project or "}" in project:
        return "it holds a brace, which Snakemake takes for a wildcard in file names"
    if project in OWN_FOLDERS:
        return "the workflow keeps that folder for its own files"
    if READS_FILE.fullmatch(project):
        # the undetermined reads and the files of samples without a project lie in the results
        # folder itself: a folder of that name would take a file's place
        return "it is named like a file of reads, which the results folder holds beside the" \
            " projects' folders"
    return None


def sample_of(stem):
    """The sample (Sample_ID) of a stem <Sample_ID>_S<n>"""
    return stem.rsplit("_S", 1)[0]


def lane_projects(lane):
    """{stem: project} of the lane's samples that the sheet gives a project (Sample_Project);
    a project becomes a folder of the results, so it must be a safe name for one"""
    projects = SETTINGS[lane].get("projects", {})
    found = {}
    for stem in STEMS[lane]:
        project = projects.get(sample_of(stem))
        if project is None:
            continue
        why = unsafe_project(project)
        if why is not None:
            raise WorkflowError(
                f"sample sheet '{config['sample_sheet']}': lane {lane}: sample '{sample_of(stem)}'"
                f" has the project '{shown(project)}', which cannot name a folder of the results:"
                f" {why}")
        found[stem] = project
    return found


# Each sample's files go into the folder of its project when the sheet names one, else into the
# results folder itself, as they do when the sheet names no project at all
PROJECTS = {lane: lane_projects(lane) for lane in LANES}


def project_in_lane(project, lane):
    return f"no project in lane {lane}" if project is None else \
        f"the project '{shown(project)}' in lane {lane}"


def merged_project(stem):
    """The folder of a sample's joined lanes: its lanes' project, which must be one"""
    lanes = [lane for lane in LANES if stem in STEMS[lane]]
    first = PROJECTS[lanes[0]].get(stem)
    for lane in lanes[1:]:
        project = PROJECTS[lane].get(stem)
        if project != first:
            raise WorkflowError(
                f"sample sheet '{config['sample_sheet']}': sample '{sample_of(stem)}' has"
                f" {project_in_lane(first, lanes[0])} and {project_in_lane(project, lane)}:"
                " merge_lanes joins its lanes into one file, which needs one project")
    return first


MERGED_PROJECTS = {stem: merged_project(stem) for stem in ALL_STEMS} if MERGE_LANES else {}


def in_project(project, name):
    """The path of a sample's file name in the results: in its project's folder, if it has one"""
    return f"{RESULTS}/{name}" if project is None else f"{RESULTS}/{project}/{name}"


# Lane reports merge into one run report only when every lane has the same sheet rows: that
# report is the one a single quillsplit run over all lanes would have written.
SAME_ROWS_IN_LANES = all(ROWS[lane] == ROWS[LANES[0]] for lane in LANES)


def lane_file(stem, lane, read):
    return in_project(PROJECTS[lane].get(stem), f"{stem}_L00{lane}_{read_tag(read)}_001.fastq.gz")


def merged_file(stem, read):
    return in_project(MERGED_PROJECTS[stem], f"{stem}_{read_tag(read)}_001.fastq.gz")


def undetermined_file(lane, read):
    return f"{RESULTS}/Undetermined_S0_L00{lane}_{read_tag(read)}_001.fastq.gz"


def merged_undetermined_file(read):
    """The unmatched reads of every lane, joined with the lanes"""
    return f"{RESULTS}/Undetermined_S0_{read_tag(read)}_001.fastq.gz"


def final_undetermined():
    if MERGE_LANES:
        return [merged_undetermined_file(read) for read in OUTPUT_READS]
    return [undetermined_file(lane, read) for lane, read in LANE_OUTPUTS]


def lane_read_report(lane, read):
    return f"{RESULTS}/reports/L00{lane}/R{read}.txt"


def lane_metrics(lane, lead):
    """The metrics table of the lane's job (or chunks) of the lead read and its mate, beside its
    report"""
    return f"{RESULTS}/reports/L00{lane}/R{lead}_metrics.txt"


def final_reads():
    if MERGE_LANES:
        return [merged_file(stem, read) for stem in ALL_STEMS for read in OUTPUT_READS]
    return [lane_file(stem, lane, read) for lane, read in LANE_OUTPUTS for stem in STEMS[lane]]


def quillsplit_options(lane):
    """quillsplit's options for the lane's jobs: the lane's threshold as its settings give it
    (config.yaml's, else the sheet's)"""
    options = ["-t", SETTINGS[lane]["threshold"]]
    if config["margin"] >= 0:
        options += ["-D", str(config["margin"])]
    if config["new_style_headers"]:
        options.append("-i")
    if config["reverse_second"]:
        options.append("-R")
    if config["first_index_length"] >= 0:
        options += ["-l", str(config["first_index_length"])]
    options += ["-z", str(config["gzip_level"])]
    if config["bgzf"]:
        options.append("-B")
    if INDEX_OUTPUTS:
        options.append("-w")
    return options


def structure_options(lane, lead):
    """quillsplit's -x for the job of the lane's lead read: config.yaml's read_structures, else
    the sheet's (OverrideCycles), for the reads the job has (the lead, its mate, its index
    files); none when neither gives any, or for a job of R3 and R4. A run folder's job takes the
    lane's settings' structures for the folder's reads, which the converter checked against them
    (config.yaml's, else the sheet's)."""
    if RUN_FOLDER:
        structures = SETTINGS[lane].get("read_structures", {})
        reads = [read for read in ("R1", "R2", "I1", "I2") if read in FOLDER["reads"]]
        if not structures:
            return ""
        return "-x " + shlex.quote(",".join(structures[read] for read in reads))
    if config["read_structures"]:
        return f"-x {shlex.quote(config['read_structures'])}"
    structures = SETTINGS[lane].get("read_structures", {})
    if not structures or lead != 1:
        return ""
    reads = ["R1"] + (["R2"] if lead in MATES else [])
    files = INDEX_FILES[(lane, lead)]
    reads += ["I1", "I2"][: len(files[0]) if files else 0]
    missing = [read for read in reads if read not in structures]
    if missing:
        raise WorkflowError(f"lane {lane}: the sample sheet's OverrideCycles say nothing of "
                            + ", ".join(missing) + ", which the run has")
    return "-x " + shlex.quote(",".join(structures[read] for read in reads))


def adapter_options(lane, lead):
    """quillsplit's -a, -k and -A for the job of the lane's lead read: config.yaml's adapters,
    else the sample sheet's (quillsplit-sheet -j), R1's and, when the job has the mate, R2's; -k
    and -A from the sheet's adapter settings. None for a job of R3 and R4, or when neither names
    an adapter for the job's reads"""
    sheet = SETTINGS[lane].get("adapters", {})
    if config["adapters"]:
        first, _, second = config["adapters"].partition(",")
    else:
        first, second = sheet.get("R1", ""), sheet.get("R2", "")
    if lead not in MATES:
        second = ""
    if lead != 1 or not (first or second):
        return ""
    options = "-a " + shlex.quote(first + ("," + second if second else ""))
    if "settings" in sheet:
        options += " -k " + shlex.quote(sheet["settings"])
    return options + (" -A" if sheet.get("behavior") == "mask" else "")


def part_dirs(lane, read):
    """The folders of the jobs that demultiplex the chunks of a lane and read file, in the order of
    the reads"""
    chunks = checkpoints.chunks.get(lane=lane, read=read).output[0]
    # Snakemake keeps a time stamp file of its own in the folder too
    parts = sorted(n[: -len(".fastq")] for n in os.listdir(chunks) if CHUNK_NAME.fullmatch(n))
    return [f"{WORK}/L00{lane}_R{read}/{part}" for part in parts]


# The first words of every job's command: a job stopped by Ctrl-C (SIGINT to Snakemake and every
# job) or a closed terminal removes the outputs it has made, so that no half of them stands in the
# results while the run is stopped, and the same command runs the job again; the earlier run's
# outputs were gone already, since Snakemake removes a job's outputs before it starts. SIGTERM
# (scancel) is left alone: a cancelled cluster job may share its outputs with a rerun's attempt
# at the same job, and the Snakefile removes what a stopped job left when the workflow starts.
# Every job holds a shared lock on JOBS_LOCK for as long as any of its processes lives: a run
# started after a stop waits for the stopped jobs' last processes (and their removals) to end
# before it looks at the results, so that a late removal never takes a new run's file.
JOBS_LOCK = os.path.join(".snakemake", "quillsort-jobs.lock")
STOPPED = (f"exec 9>>{shlex.quote(JOBS_LOCK)} && {{{{ flock -s 9 || true; }}}}; "
           "made=({output:q}); trap 'rm -rf \"${{made[@]}}\"; exit 130' INT HUP; ")


def quoted(paths):
    return " ".join(shlex.quote(p) for p in paths)


def written_before():
    """The files, relative to the results folder, that earlier runs put in place"""
    names = set()
    folder = os.path.join(RESULTS, "written")
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".txt"):
                with open(os.path.join(folder, name)) as listed:
                    names.update(line.rstrip("\n") for line in listed if line.strip())
    return names


def foreign_files(outputs):
    """Files in the results folder that the workflow did not write and that this run would
    overwrite (one of outputs) or leave beside the reads it writes (a FASTQ file in the results
    folder or in a project's folder of this run)"""
    found = set()
    folders = {RESULTS} | {os.path.dirname(path) for path in outputs
                           if READS_FILE.fullmatch(os.path.basename(path))}
    for folder in folders:
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if READS_FILE.fullmatch(name) and os.path.isfile(path):
                    found.add(os.path.relpath(path, RESULTS))
    found.update(os.path.relpath(path, RESULTS) for path in outputs if os.path.lexists(path))
    return sorted(found - written_before())
