# Reports: the views of each lane and of the whole run: when the lanes share their samples, the
# report one quillsplit run over all lanes would have written; else the run view, each lane's
# verdict beside the others; and the run's metrics table, each sample's counts summed across its
# lanes. The demultiplexing jobs merge each lane and read file's report and metrics table; one
# job writes all views, each with the metrics and the lanes' projects, and each of which takes a
# fraction of a second.

localrules:
    reports,


def report_views(folder, merged=True):
    views = [f"{folder}/report.txt"] if merged else []
    views += [
        f"{folder}/explanation.txt",
        f"{folder}/report.json",
        f"{folder}/hopping.tsv",
        directory(f"{folder}/multiqc"),
    ]
    if REPORT_HTML:
        views.append(f"{folder}/report.html")
    return views


def lane_report_folder(lane):
    return f"{RESULTS}/reports/L00{lane}"


RUN_REPORT_FOLDER = f"{RESULTS}/reports/run"
# the run's metrics table: each sample's counts summed across its lanes, with its project
RUN_METRICS = f"{RUN_REPORT_FOLDER}/metrics.txt"


def one_project_per_sample():
    """Whether every sample has one project in all its lanes (or none in all): the run view then
    groups the samples by project. A sample of one project in one lane and of another (or none)
    in the next keeps its project in each lane's views only."""
    projects = {}
    for lane in LANES:
        named = SETTINGS[lane].get("projects", {})
        for sample in {sample_of(stem) for stem in STEMS[lane]}:
            if projects.setdefault(sample, named.get(sample)) != named.get(sample):
                return False
    return True


# a sheet that names no project gives the views no settings, and so no column of projects
RUN_HAS_PROJECTS = any(SETTINGS[lane].get("projects") for lane in LANES) and \
    one_project_per_sample()


def lane_settings_file(lane):
    """The lane's settings for its views, or "" when the lane names no project"""
    return settings_file(lane) if SETTINGS[lane].get("projects") else ""


def lead_report(lane):
    """The report and metrics table of the lane's first reads: R1 and R2, or R1 alone"""
    return [lane_read_report(lane, READS[0]), lane_metrics(lane, READS[0])]


def index_files_option(lanes):
    """views.sh's and runView.sh's word for the lanes' indexes: "index-files" when every one's
    jobs read index files, whose order the explanations then advise (--index-files)"""
    return "index-files" if all(INDEX_FILES[(lane, READS[0])] for lane in lanes) else "headers"


def views_commands():
    """views.sh for every lane and, when the lanes share their samples, for the run; runView.sh
    for the run's metrics table, and the run view when the lanes do not share their samples"""
    views = [(lane_report_folder(lane), sheet_file(lane, READS[0]), f"{RUN_NAME}, lane {lane}",
              f"L00{lane}", lane_settings_file(lane), index_files_option([lane]),
              lead_report(lane)) for lane in LANES]
    # the run's own MultiQC rows are named by the run alone ("214 PA-001"), each lane's by the
    # run and the lane ("214 L001 PA-001")
    if SAME_ROWS_IN_LANES:
        views.append((RUN_REPORT_FOLDER, sheet_file(LANES[0], READS[0]),
                      f"{RUN_NAME}, all lanes", "",
                      settings_file(LANES[0]) if RUN_HAS_PROJECTS else "",
                      index_files_option(LANES),
                      [path for lane in LANES for path in lead_report(lane)]))
    html = "html" if REPORT_HTML else "no-html"
    commands = [
        f"bash {shlex.quote(SCRIPTS)}/views.sh {shlex.quote(QUILLSPLIT_REPORT)}"
        f" {config['report_frequency']} {shlex.quote(sheet)} {shlex.quote(folder)} {html}"
        f" {shlex.quote(title)} {shlex.quote(RUN_NAME)} {shlex.quote(label)}"
        f" {shlex.quote(settings)} {indexes}"
        f" {quoted(reports)}"
        for folder, sheet, title, label, settings, indexes, reports in views]
    commands.append(
        f"bash {shlex.quote(SCRIPTS)}/runView.sh {shlex.quote(QUILLSPLIT_REPORT)}"
        f" {config['report_frequency']} {shlex.quote(RUN_REPORT_FOLDER)}"
        f" {'table' if SAME_ROWS_IN_LANES else html} {shlex.quote(RUN_NAME + ', all lanes')}"
        f" {shlex.quote(RUN_NAME)}"
        f" {'settings' if RUN_HAS_PROJECTS else 'no-settings'} {index_files_option(LANES)} "
        + quoted([item for lane in LANES
                  for item in [f"L00{lane}"] + lead_report(lane) + [settings_file(lane)]]))
    return " && ".join(commands)


rule reports:
    input:
        [lane_read_report(lane, read) for lane, read in LANE_READS],
        [lane_metrics(lane, READS[0]) for lane in LANES],
        [sheet_file(lane, READS[0]) for lane in LANES],
        [settings_file(lane) for lane in LANES],
    output:
        [report_views(lane_report_folder(lane)) for lane in LANES],
        report_views(RUN_REPORT_FOLDER, merged=SAME_ROWS_IN_LANES),
        RUN_METRICS,
    log:
        f"{RESULTS}/logs/reports.log",
    params:
        views=views_commands(),
    shell:
        STOPPED
        + "({params.views}) 2> {log:q}"


# The sample manifest for the next step (fastq_list.csv, as the vendor's converter writes it):
# one row per sample and lane, its read group (RGID: the sample's index, second index and lane,
# joined by '.'; RGSM and RGLB: the sample, each sample a library of its own), the lane and its
# files relative to the results folder, and those of its index reads when they are kept. With
# merge_lanes, one row per sample: its joined files, its lanes joined by '+' and a read group
# without a lane. Placing a lane's files removes it first, so that it never lists another run's
# files beside this run's.
FASTQ_LIST = f"{RESULTS}/fastq_list.csv"


def sample_code(lane, stem):
    """The sample's index in the lane as a read group writes it ("ACGT.GGCC"): its first row's"""
    return next(row.split("\t")[1] for row in ROWS[lane]
                if row.split("\t")[0] == stem).replace(",", ".")


def fastq_list_fields():
    """fastqList.py's columns and fields, row after row"""
    columns = ["RGID", "RGSM", "RGLB", "Lane", "Read1File", "Read2File"] + [
        f"Index{read[1]}File" for read in INDEX_OUTPUTS]
    mate = [MATES[READS[0]]] if READS[0] in MATES else []

    def files(path_of):
        return [os.path.relpath(path_of(read), RESULTS) for read in [READS[0]] + mate] + (
            [] if mate else [""]) + [os.path.relpath(path_of(read), RESULTS)
                                     for read in INDEX_OUTPUTS]

    fields = []
    if MERGE_LANES:
        for stem in ALL_STEMS:
            lanes = [lane for lane in LANES if stem in STEMS[lane]]
            fields += [sample_code(lanes[0], stem), sample_of(stem), sample_of(stem),
                       "+".join(str(lane) for lane in lanes)]
            fields += files(lambda read: merged_file(stem, read))
    else:
        for lane in LANES:
            for stem in STEMS[lane]:
                fields += [f"{sample_code(lane, stem)}.{lane}", sample_of(stem), sample_of(stem),
                           str(lane)]
                fields += files(lambda read: lane_file(stem, lane, read))
    return ",".join(columns), fields


localrules:
    fastq_list,


rule fastq_list:
    input:
        final_reads(),
    output:
        FASTQ_LIST,
    log:
        f"{RESULTS}/logs/fastq_list.log",
    params:
        arguments=lambda w: " ".join(shlex.quote(item) for item in (
            [RESULTS, FASTQ_LIST, fastq_list_fields()[0]] + fastq_list_fields()[1])),
    shell:
        STOPPED + "{PYTHON:q} {SCRIPTS:q}/fastqList.py {params.arguments} 2> {log:q}"
