# Demultiplexing: one quillsplit job per lane and read file, or per chunk of one; then each
# sample's parts joined in the order of the reads, and, on request, its lanes.

wildcard_constraints:
    lane="[1-8]",
    read="[1-9]",
    part="p[0-9]+",


localrules:
    sheets,


def sheet_file(lane, read):
    return f"{RESULTS}/sheets/L00{lane}_R{read}.txt"


# One job for every lane and read file's sheet: a job costs more than converting a sheet
rule sheets:
    input:
        config["sample_sheet"],
    output:
        [sheet_file(lane, read) for lane, read in LANE_READS],
    log:
        f"{RESULTS}/logs/sheets.log",
    params:
        options=" ".join(sheet_options()),
        lane_reads=" ".join(f"{lane}:{read}" for lane, read in LANE_READS),
        folder=f"{RESULTS}/sheets",
    shell:
        "(for lr in {params.lane_reads}; do"
        " {QUILLSPLIT_SHEET:q} {params.options} -L ${{lr%:*}} -r ${{lr#*:}} {input:q}"
        " > {params.folder:q}/L00${{lr%:*}}_R${{lr#*:}}.txt || exit; done) 2> {log:q}"


checkpoint chunks:
    input:
        lambda w: FILES[(int(w.lane), int(w.read))],
    output:
        temp(directory(f"{WORK}/L00{{lane}}_R{{read}}/chunks")),
    log:
        f"{RESULTS}/logs/chunks/L00{{lane}}_R{{read}}.log",
    params:
        reads=CHUNK_READS,
    resources:
        mem_mb=1000,
        runtime=240,
    shell:
        "bash {SCRIPTS:q}/chunk.sh {output:q} {params.reads} {input:q} 2> {log:q}"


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
        options=" ".join(quillsplit_options()),
        data=lambda w: f"{WORK}/L00{w.lane}_R{w.read}/chunks/{w.part}.fastq",
    threads: config["threads"]
    resources:
        mem_mb=DEMULTIPLEX_MEMORY,
        runtime=DEMULTIPLEX_MINUTES,
    shell:
        "bash {SCRIPTS:q}/demultiplex.sh {output:q} {QUILLSPLIT:q} {input.sheet:q}"
        " {params.options} -j {threads} -- {params.data:q} 2> {log:q}"


def join_arguments(pairs):
    """join.py's arguments for [(destination, [part, ...]), ...]"""
    return " -- ".join(f"{shlex.quote(dest)} {quoted(parts)}" for dest, parts in pairs)


def collect_pairs(lane, read, parts):
    pairs = []
    for stem in STEMS[lane]:
        name = os.path.basename(lane_file(stem, lane, read))
        pairs.append((lane_file(stem, lane, read), [f"{p}/{name}" for p in parts]))
    pairs.append((undetermined_file(lane, read), [f"{p}/Undetermined.fastq.gz" for p in parts]))
    return pairs


def lane_read_outputs(lane, read):
    """What one lane and read file gives: its samples' files, its unmatched reads and the report
    of one run over it"""
    return [
        [temp(lane_file(s, lane, read)) if MERGE_LANES else lane_file(s, lane, read)
         for s in STEMS[lane]],
        undetermined_file(lane, read),
        lane_read_report(lane, read),
    ]


# One rule per lane and read file: its outputs are that lane's samples, which differ by lane.
# A whole file is demultiplexed and its outputs linked into place in one job, since a job of its
# own for the linking would cost more than the linking; chunks are joined once all are done.
for lane, read in LANE_READS:
    if CHUNK_READS == 0:
        whole = f"{WORK}/L00{lane}_R{read}/whole"

        rule:
            name:
                f"demultiplex_L00{lane}_R{read}"
            input:
                sheet=sheet_file(lane, read),
                data=FILES[(lane, read)],
            output:
                lane_read_outputs(lane, read),
            log:
                f"{RESULTS}/logs/demultiplex/L00{lane}_R{read}.log",
            params:
                options=" ".join(quillsplit_options()),
                part=whole,
                pairs=join_arguments(collect_pairs(lane, read, [whole])),
                report=lane_read_report(lane, read),
            threads: config["threads"]
            resources:
                mem_mb=DEMULTIPLEX_MEMORY,
                runtime=DEMULTIPLEX_MINUTES,
            shell:
                "(bash {SCRIPTS:q}/demultiplex.sh {params.part:q} {QUILLSPLIT:q} {input.sheet:q}"
                " {params.options} -j {threads} -- {input.data:q}"
                " && {PYTHON:q} {SCRIPTS:q}/join.py {params.pairs}"
                " && bash {SCRIPTS:q}/mergeReports.sh {QUILLSPLIT_REPORT:q} {params.report:q}"
                " {params.part:q}/report.txt"
                " && rm -rf {params.part:q}) 2> {log:q}"

    else:

        rule:
            name:
                f"collect_L00{lane}_R{read}"
            input:
                lambda w, lane=lane, read=read: part_dirs(lane, read),
            output:
                lane_read_outputs(lane, read),
            log:
                f"{RESULTS}/logs/collect/L00{lane}_R{read}.log",
            params:
                pairs=lambda w, input, lane=lane, read=read: join_arguments(
                    collect_pairs(lane, read, list(input))),
                reports=lambda w, input: quoted([f"{d}/report.txt" for d in input]),
                report=lane_read_report(lane, read),
            shell:
                "({PYTHON:q} {SCRIPTS:q}/join.py {params.pairs}"
                " && bash {SCRIPTS:q}/mergeReports.sh {QUILLSPLIT_REPORT:q} {params.report:q}"
                " {params.reports}) 2> {log:q}"


if MERGE_LANES:
    for read in READS:

        rule:
            name:
                f"merge_lanes_R{read}"
            input:
                [lane_file(s, lane, read) for lane in LANES for s in STEMS[lane]],
            output:
                [merged_file(s, read) for s in ALL_STEMS],
            log:
                f"{RESULTS}/logs/merge_lanes/R{read}.log",
            params:
                pairs=join_arguments([
                    (merged_file(s, read),
                     [lane_file(s, lane, read) for lane in LANES if s in STEMS[lane]])
                    for s in ALL_STEMS]),
            shell:
                "{PYTHON:q} {SCRIPTS:q}/join.py {params.pairs} 2> {log:q}"
