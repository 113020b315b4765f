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
