# Demultiplexing: one quillsplit job per lane for R1 and R2 together (and their index files), or
# per chunk of them; then each sample's parts joined in the order of the reads, and, on request,
# its lanes.

wildcard_constraints:
    lane="[1-8]",
    read="[1-9]",
    part="p[0-9]+",


localrules:
    sheets,


def sheet_file(lane, read):
    return f"{RESULTS}/sheets/L00{lane}_R{read}.txt"


def settings_file(lane):
    """The lane's settings as quillsplit-sheet -j writes them (read structures, projects), for
    the reports"""
    return f"{RESULTS}/sheets/L00{lane}.json"


# One job for every lane and read file's sheet: a job costs more than converting a sheet. The
# sheet's digest is a parameter, so that an edited sheet is noticed by its content (Snakemake
# reruns a job whose parameters changed), even when its time stamp is older than the results'.
# Each lane's first read file's command writes the lane's settings too.
rule sheets:
    input:
        config["sample_sheet"],
    output:
        [sheet_file(lane, read) for lane, read in LANE_READS],
        [settings_file(lane) for lane in LANES],
    log:
        f"{RESULTS}/logs/sheets.log",
    params:
        options=quoted(sheet_options()),
        lane_reads=" ".join(f"{lane}:{read}" for lane, read in LANE_READS),
        first_read=READS[0],
        folder=f"{RESULTS}/sheets",
        digest=SHEET_DIGEST,
    shell:
        # each command is said in the log before it runs, so that it can be rerun by hand
        STOPPED
        + "(for lr in {params.lane_reads}; do lane=${{lr%:*}} read=${{lr#*:}} settings=();"
        " if [[ $read == {params.first_read} ]]; then"
        " settings=(-j {params.folder:q}/L00$lane.json); fi;"
        " printf 'command:' >&2; printf ' %q' {QUILLSPLIT_SHEET:q} {params.options}"
        " \"${{settings[@]}}\" -L $lane -r $read {input:q} >&2;"
        " printf ' > %q\\n' {params.folder:q}/L00${{lane}}_R$read.txt >&2;"
        " {QUILLSPLIT_SHEET:q} {params.options} \"${{settings[@]}}\" -L $lane -r $read {input:q}"
        " > {params.folder:q}/L00${{lane}}_R$read.txt || exit; done) 2> {log:q}"


def index_chunk_commands(lane, read, output):
    """chunk.sh for the lane's I1 (and I2) files, cut at the same records as its read files into
    the I1 (and I2) folders of output"""
    files = INDEX_FILES[(lane, read)]
    return "".join(
        f" && bash {shlex.quote(SCRIPTS)}/chunk.sh {shlex.quote(f'{output}/I{n + 1}')}"
        f" {CHUNK_READS} {quoted([indexes[n] for indexes in files])}"
        for n in range(len(files[0]) if files else 0))


def index_chunk_options(lane, read, part):
    """-I and -p for a chunk: the chunks of the index and mate files at the same records"""
    files = INDEX_FILES[(lane, read)]
    chunks = os.path.abspath(f"{WORK}/L00{lane}_R{read}/chunks")
    return index_options(lane, read, [[f"{chunks}/I{n + 1}/{part}.fastq"
                                       for n in range(len(files[0]))]] if files else []) + " " + \
        mate_options(lane, read, [f"{chunks}/mate/{part}.fastq"])


def mate_chunk_command(lane, read, output):
    """chunk.sh for the mate files, cut at the same records as the read files into mate/"""
    if read not in MATES:
        return ""
    return (f" && bash {shlex.quote(SCRIPTS)}/chunk.sh {shlex.quote(f'{output}/mate')}"
            f" {CHUNK_READS} {quoted(FILES[(lane, MATES[read])])}")


def mate_files(lane, read):
    return FILES[(lane, MATES[read])] if read in MATES else []


checkpoint chunks:
    input:
        data=lambda w: FILES[(int(w.lane), int(w.read))],
        mates=lambda w: mate_files(int(w.lane), int(w.read)),
        index=lambda w: [f for files in INDEX_FILES[(int(w.lane), int(w.read))] for f in files],
    output:
        temp(directory(f"{WORK}/L00{{lane}}_R{{read}}/chunks")),
    log:
        f"{RESULTS}/logs/chunks/L00{{lane}}_R{{read}}.log",
    params:
        reads=CHUNK_READS,
        index=lambda w, output: index_chunk_commands(int(w.lane), int(w.read), output[0])
        + mate_chunk_command(int(w.lane), int(w.read), output[0]),
    resources:
        mem_mb=1000,
        runtime=240,
    shell:
        STOPPED
        + "(bash {SCRIPTS:q}/chunk.sh {output:q} {params.reads} {input.data:q}{params.index})"
        " 2> {log:q}"


# a quillsplit job's needs, alone or with the linking of its outputs
DEMULTIPLEX_MEMORY = 2000
DEMULTIPLEX_MINUTES = 720


rule demultiplex:
    input:
        sheet=lambda w: sheet_file(w.lane, w.read),
        data=lambda w: checkpoints.chunks.get(lane=w.lane, read=w.read).output[0],
    output:
        temp(directory(f"{WORK}/L00{{lane}}_R{{read}}/{{part}}")),
    log:
        f"{RESULTS}/logs/demultiplex/L00{{lane}}_R{{read}}_{{part}}.log",
    params:
        options=lambda w: " ".join(quillsplit_options(int(w.lane)))
        + " " + index_chunk_options(int(w.lane), int(w.read), w.part)
        + " " + structure_options(int(w.lane), int(w.read))
        + " " + adapter_options(int(w.lane), int(w.read)),
        data=lambda w: f"{WORK}/L00{w.lane}_R{w.read}/chunks/{w.part}.fastq",
    threads: config["threads"]
    resources:
        mem_mb=DEMULTIPLEX_MEMORY,
        runtime=DEMULTIPLEX_MINUTES,
    shell:
        STOPPED
        + "bash {SCRIPTS:q}/demultiplex.sh {output:q} {QUILLSPLIT:q} {input.sheet:q}"
        " {params.options} -j {threads} -- {params.data:q} 2> {log:q}"


def join_arguments(pairs):
    """join.py's arguments for [(destination, [part, ...]), ...]"""
    return " -- ".join(f"{shlex.quote(dest)} {quoted(parts)}" for dest, parts in pairs)


def collect_pairs(lane, lead, parts):
    """Each file of the lead's reads with the parts' files it is joined from"""
    pairs = []
    for read in job_outputs(lead):
        for stem in STEMS[lane]:
            name = part_name(os.path.basename(lane_file(stem, lane, lead)), read, lead)
            pairs.append((staged(lane_file(stem, lane, read)), [f"{p}/{name}" for p in parts]))
        name = part_name("Undetermined.fastq.gz", read, lead)
        pairs.append((staged(undetermined_file(lane, read)), [f"{p}/{name}" for p in parts]))
    return pairs


def report_command(lane, lead, parts, absolute=False):
    """mergeReports.sh for the lead's report and metrics table, from the parts' folders, and the
    same report for its mate: a pair routed in one pass gives R2 the report of R1"""
    outputs = [staged(lane_metrics(lane, lead))] + [
        staged(lane_read_report(lane, read)) for read in reads_of(lead)]
    return (f"bash {shlex.quote(SCRIPTS)}/mergeReports.sh {shlex.quote(QUILLSPLIT_REPORT)} "
            + quoted(os.path.abspath(path) if absolute else path for path in outputs)
            + f" -- {parts}")


def guard_command(lane, lead, sheet, absolute=False):
    """lostGuard.py on the lead's merged report: the job fails when the lane lost more than
    max_lost of its reads, before any of its files are placed"""
    merged = staged(lane_read_report(lane, lead))
    return (f"{shlex.quote(PYTHON)} {shlex.quote(SCRIPTS)}/lostGuard.py"
            f" {shlex.quote(QUILLSPLIT_REPORT)} {config['max_lost']} {lane} {shlex.quote(sheet)}"
            f" {shlex.quote(os.path.abspath(merged) if absolute else merged)}"
            + (" --index-files" if INDEX_FILES[(lane, lead)] else ""))


def lane_read_results(lane, read):
    """What one lane and read file gives: its samples' files, its unmatched reads and the report
    of one run over it"""
    return [lane_file(s, lane, read) for s in STEMS[lane]] + [
        undetermined_file(lane, read),
    ] + ([lane_read_report(lane, read)] if read in READS else []) + (
        [lane_metrics(lane, read)] if read in LEADS else [])


def staged(path):
    """Where a result of a lane waits, under the work folder, until the lane's checks pass"""
    return f"{WORK}/staged/{os.path.relpath(path, RESULTS)}"


def lane_read_outputs(lane, lead):
    return [temp(staged(path)) for read in job_outputs(lead) for path in lane_read_results(lane, read)]


def job_data(lane, read):
    """What the job of the lane's lead read reads: its read files, or the run folder (its lane
    alone, quillsplit -L), of which Snakemake watches RunInfo.xml (input_signature the rest)"""
    if RUN_FOLDER:
        return [RUN_FOLDER], [os.path.join(RUN_FOLDER, "RunInfo.xml")]
    return FILES[(lane, read)], FILES[(lane, read)]


# One rule per lane and pair of read files: its outputs are that lane's samples, which differ by
# lane. A whole lane is demultiplexed and its outputs linked into the staging folder in one job,
# since a job of its own for the linking would cost more than the linking; chunks are joined once
# all are done.
for lane, read in LANE_LEADS:
    if CHUNK_READS == 0:

        rule:
            name:
                f"demultiplex_L00{lane}_R{read}"
            input:
                sheet=sheet_file(lane, read),
                data=job_data(lane, read)[1],
                mates=mate_files(lane, read),
                index=[f for files in INDEX_FILES[(lane, read)] for f in files],
            output:
                lane_read_outputs(lane, read),
            log:
                f"{RESULTS}/logs/demultiplex/L00{lane}_R{read}.log",
            params:
                options=" ".join(quillsplit_options(lane)) + " " + index_options(lane, read) + " "
                + mate_options(lane, read) + " " + structure_options(lane, read) + " "
                + adapter_options(lane, read) + (f" -L {lane}" if RUN_FOLDER else ""),
                data=quoted(job_data(lane, read)[0]),
                work=f"{WORK}/L00{lane}_R{read}",
                # joined inside the job's own folder, into the staging folder's absolute paths
                pairs=join_arguments((os.path.abspath(dest), parts)
                                     for dest, parts in collect_pairs(lane, read, ["."])),
                reports=report_command(lane, read, ".", absolute=True),
                guard=guard_command(lane, read, os.path.abspath(sheet_file(lane, read)),
                                    absolute=True),
            threads: config["threads"]
            resources:
                mem_mb=DEMULTIPLEX_MEMORY,
                runtime=DEMULTIPLEX_MINUTES,
            shell:
                # each attempt at the job has a folder of its own, which goes with it: after a
                # killed Snakemake, a rerun's attempt and the leftover one may run at once
                STOPPED
                + "mkdir -p {params.work:q} && part=$(mktemp -d {params.work:q}/whole-XXXXXX)"
                " && trap 'rm -rf \"$part\"' EXIT"
                " && (bash {SCRIPTS:q}/demultiplex.sh \"$part\" {QUILLSPLIT:q} {input.sheet:q}"
                " {params.options} -j {threads} -- {params.data}"
                " && cd \"$part\" && {PYTHON:q} {SCRIPTS:q}/join.py {params.pairs}"
                " && {params.reports} && {params.guard}) 2> {log:q}"

    else:

        rule:
            name:
                f"collect_L00{lane}_R{read}"
            input:
                # the chunk folder is an input too, so that it stays until this job is done: a
                # Snakemake running this job in a cluster job of its own finds the chunks there
                # and does not cut and demultiplex them again
                chunks=lambda w, lane=lane, read=read: checkpoints.chunks.get(
                    lane=lane, read=read).output[0],
                parts=lambda w, lane=lane, read=read: part_dirs(lane, read),
            output:
                lane_read_outputs(lane, read),
            log:
                f"{RESULTS}/logs/collect/L00{lane}_R{read}.log",
            params:
                pairs=lambda w, input, lane=lane, read=read: join_arguments(
                    collect_pairs(lane, read, list(input.parts))),
                reports=lambda w, input, lane=lane, read=read: report_command(
                    lane, read, quoted(input.parts)),
                guard=guard_command(lane, read, sheet_file(lane, read)),
            shell:
                STOPPED
                + "({PYTHON:q} {SCRIPTS:q}/join.py {params.pairs} && {params.reports}"
                " && {params.guard}) 2> {log:q}"


# The views of a lane's reports (those of the run too): a lane whose files are being replaced
# has none, so that no view of an earlier run stands beside the new files as if it told of them
VIEW_NAMES = ["report.txt", "explanation.txt", "report.json", "hopping.tsv", "report.html",
              "multiqc"]


def outdated_views(lane):
    """The views a lane's new files outdate: its own, the run's and the run's sample manifest"""
    return [f"{RESULTS}/reports/L00{lane}/{name}" for name in VIEW_NAMES] + [
        f"{RESULTS}/reports/run/{name}" for name in VIEW_NAMES + ["metrics.txt"]] + [
        f"{RESULTS}/fastq_list.csv"]


def folder_signature(lane):
    """The digest of the run folder's path and of its files that the lane's job reads (RunInfo.xml,
    the lane's base calls, filters and positions), each with its size and time stamp: a run's
    lane holds tens of thousands of files"""
    digest = hashlib.sha256(RUN_FOLDER.encode())
    intensities = os.path.join(RUN_FOLDER, "Data", "Intensities")
    files = [os.path.join(RUN_FOLDER, "RunInfo.xml"), os.path.join(intensities, "s.locs")]
    for folder in (os.path.join(intensities, "BaseCalls", f"L00{lane}"),
                   os.path.join(intensities, f"L00{lane}")):
        for path, folders, names in os.walk(folder):
            folders.sort()
            files += [os.path.join(path, name) for name in sorted(names)]
    for path in files:
        if os.path.isfile(path):
            about = os.stat(path)
            digest.update(f"\0{path}:{about.st_size}:{about.st_mtime_ns}".encode())
    return f"{RUN_FOLDER}:{digest.hexdigest()}"


def input_signature(lane):
    """Each input file of the lane (reads, mates, index reads) with its size and time stamp"""
    if RUN_FOLDER:
        return folder_signature(lane)
    files = [path for read in READS for path in FILES[(lane, read)]] + [
        path for read in READS for files in INDEX_FILES[(lane, read)] for path in files]
    return " ".join(f"{path}:{os.stat(path).st_size}:{os.stat(path).st_mtime_ns}"
                    for path in dict.fromkeys(files))


# A lane's files reach the results folder only once every read file of the lane gave the same
# report: otherwise the files do not hold the same reads, and the run stops with the message on
# the terminal. Linking them into place costs less than a job of its own on a cluster.
for lane in LANES:
    lane_results = [path for read in OUTPUT_READS for path in lane_read_results(lane, read)]

    rule:
        name:
            f"results_L00{lane}"
        input:
            [staged(path) for path in lane_results],
        output:
            [temp(lane_file(s, lane, read)) if MERGE_LANES else lane_file(s, lane, read)
             for read in OUTPUT_READS for s in STEMS[lane]],
            [temp(undetermined_file(lane, read)) if MERGE_LANES else undetermined_file(lane, read)
             for read in OUTPUT_READS],
            [lane_read_report(lane, read) for read in READS],
            [lane_metrics(lane, lead) for lead in LEADS],
        log:
            f"{RESULTS}/logs/results/L00{lane}.log",
        params:
            same=f"bash {shlex.quote(SCRIPTS)}/sameReads.sh {lane} " + " ".join(
                f"R{read}={shlex.quote(staged(lane_read_report(lane, read)))}" for read in READS),
            # the views that this lane's new files outdate go first, and the files of reads
            # are put in place before the lane's reports
            outdated=" ".join(f"--clear {shlex.quote(path)}" for path in outdated_views(lane)),
            pairs=join_arguments([(path, [staged(path)]) for path in sorted(
                lane_results, key=lambda path: path.startswith(f"{RESULTS}/reports/"))]),
            owner=f"L00{lane}",
            # the lane's input files as they are now: other files (another folder, files
            # written again) place the lane again, even when they are older than its results
            inputs=input_signature(lane),
        shell:
            # the files of the lane's earlier runs that this one does not write go first
            STOPPED
            + "{params.same} && ({PYTHON:q} {SCRIPTS:q}/place.py {RESULTS:q} {params.owner}"
            " {params.outdated} {params.pairs}) 2> {log:q}"

    workflow.localrules(f"results_L00{lane}")


if MERGE_LANES:
    for read in OUTPUT_READS:

        rule:
            name:
                f"merge_lanes_{read_tag(read)}"
            input:
                [lane_file(s, lane, read) for lane in LANES for s in STEMS[lane]],
                [undetermined_file(lane, read) for lane in LANES],
            output:
                [merged_file(s, read) for s in ALL_STEMS],
                merged_undetermined_file(read),
            log:
                f"{RESULTS}/logs/merge_lanes/R{read}.log",
            params:
                pairs=join_arguments([
                    (merged_file(s, read),
                     [lane_file(s, lane, read) for lane in LANES if s in STEMS[lane]])
                    for s in ALL_STEMS] + [
                    (merged_undetermined_file(read),
                     [undetermined_file(lane, read) for lane in LANES])]),
                owner=f"merged_{read_tag(read)}",
                # the sample manifest names the joined files: it goes before they change
                outdated=f"--clear {shlex.quote(f'{RESULTS}/fastq_list.csv')}",
            shell:
                STOPPED
                + "{PYTHON:q} {SCRIPTS:q}/place.py {RESULTS:q} {params.owner} {params.outdated}"
                " {params.pairs} 2> {log:q}"
