// Keeps the snapshot and the open session's detail fresh and drops stale answers.
// Pure of React: AppShell feeds it the latest values and receives its results through a sink,
// so the timing rules can be tested with fake timers.
import { error_text, normalize_error, type FrontendError } from "../transport/errors";
import { request_filter, type Filter } from "../lib/filters";
import type { Snapshot } from "./snapshot";

export const DEBOUNCE_MS = 180;
export const POLL_MS = 3000;
export const TOAST_MS = 4000;

export interface DetailRange {
  from?: string;
  to?: string;
}

export interface EventQuery {
  search: string;
  offset: number;
}

export interface LatestValues {
  filter: Filter;
  demo: boolean;
  selected: string | null;
  detail_range: DetailRange;
  paused: boolean;
  event_query: EventQuery;
}

export interface LoadSink {
  snapshot(snapshot: Snapshot): void;
  snapshot_error(error: FrontendError | null, text: string): void;
  loading(loading: boolean): void;
  detail(detail: unknown): void;
  detail_error(text: string): void;
  busy(busy: boolean): void;
  toast(text: string): void;
  shared_error(error: FrontendError | null): void;
  paused(paused: boolean): void;
}

export type Send = (command: string, args: unknown, demo: boolean) => Promise<unknown>;

export function detail_filter(filter: Filter, range: DetailRange): Filter {
  const sent: Filter = { ...request_filter(filter) };
  if (range.from || range.to) {
    delete sent.period;
    if (range.from) sent.from = range.from;
    if (range.to) sent.to = range.to;
  }
  return sent;
}

export class LoadCoordinator {
  private snapshot_number = 0;
  private detail_number = 0;
  private snapshots_in_flight = 0;
  private details_in_flight = 0;
  private busy_count = 0;
  private accepted_text: string | null = null;
  private snapshot_timer: ReturnType<typeof setTimeout> | null = null;
  private detail_timer: ReturnType<typeof setTimeout> | null = null;
  private toast_timer: ReturnType<typeof setTimeout> | null = null;
  private poll_timer: ReturnType<typeof setInterval> | null = null;
  private stopped = false;

  constructor(
    private readonly send: Send,
    private readonly latest: () => LatestValues,
    private readonly sink: LoadSink,
  ) {}

  start(): void {
    this.stopped = false;
    this.schedule_snapshot();
    this.poll_timer = setInterval(() => this.poll(), POLL_MS);
  }

  stop(): void {
    this.stopped = true;
    for (const timer of [this.snapshot_timer, this.detail_timer, this.toast_timer]) {
      if (timer !== null) clearTimeout(timer);
    }
    if (this.poll_timer !== null) clearInterval(this.poll_timer);
    this.snapshot_timer = this.detail_timer = this.toast_timer = this.poll_timer = null;
  }

  // A filter or workspace change: older loads lose at once, the loading state shows at once and
  // the load itself follows after a pause in the changes.
  schedule_snapshot(): void {
    this.snapshot_number += 1;
    this.sink.loading(true);
    if (this.snapshot_timer !== null) clearTimeout(this.snapshot_timer);
    this.snapshot_timer = setTimeout(() => {
      this.snapshot_timer = null;
      void this.load_snapshot(true);
    }, DEBOUNCE_MS);
  }

  // The workspace was switched: the snapshot shown belongs to the other one.
  forget_snapshot(): void {
    this.accepted_text = null;
  }

  async load_snapshot(show_loading: boolean): Promise<void> {
    const number = ++this.snapshot_number;
    if (show_loading) this.sink.loading(true);
    const { filter, demo } = this.latest();
    this.snapshots_in_flight += 1;
    try {
      const answer = await this.send("snapshot", { filter: request_filter(filter) }, demo);
      if (!this.current(number)) return;
      this.accept_snapshot(answer as Snapshot);
    } catch (failure) {
      if (!this.current(number)) return;
      const error = normalize_error(failure);
      this.sink.snapshot_error(error, error_text(error));
    } finally {
      this.snapshots_in_flight -= 1;
      if (this.current(number)) this.sink.loading(false);
    }
  }

  private current(number: number): boolean {
    return !this.stopped && number === this.snapshot_number;
  }

  private accept_snapshot(answer: Snapshot): void {
    let text: string | null = null;
    try {
      text = JSON.stringify(answer);
    } catch {
      text = null;
    }
    // An unchanged answer keeps the document already shown, so nothing re-renders.
    if (text === null || text !== this.accepted_text) {
      this.accepted_text = text;
      this.sink.snapshot(answer);
    }
    this.sink.snapshot_error(null, "");
  }

  // The selection, workspace, detail range or filter changed: the detail shown is gone at once.
  reload_detail_now(): void {
    this.sink.detail(null);
    this.sink.detail_error("");
    void this.load_detail();
  }

  schedule_detail(): void {
    if (this.detail_timer !== null) clearTimeout(this.detail_timer);
    this.detail_timer = setTimeout(() => {
      this.detail_timer = null;
      void this.load_detail();
    }, DEBOUNCE_MS);
  }

  async load_detail(): Promise<void> {
    const number = ++this.detail_number;
    const { selected, demo, filter, detail_range, event_query } = this.latest();
    if (selected === null) {
      this.sink.detail(null);
      return;
    }
    const args = {
      id: selected,
      filter: detail_filter(filter, detail_range),
      event_search: event_query.search,
      event_offset: event_query.offset,
    };
    const still_wanted = () =>
      !this.stopped && number === this.detail_number && this.latest().selected === selected;
    this.details_in_flight += 1;
    try {
      const answer = await this.send("session", args, demo);
      if (!still_wanted()) return;
      this.sink.detail(answer);
      this.sink.detail_error("");
    } catch (failure) {
      if (!still_wanted()) return;
      this.sink.detail_error(error_text(normalize_error(failure)));
    } finally {
      this.details_in_flight -= 1;
    }
  }

  private poll(): void {
    const { paused, selected } = this.latest();
    if (paused || this.stopped) return;
    // A poll never piles up behind a snapshot load that is still under way.
    if (this.snapshots_in_flight === 0 && this.snapshot_timer === null) {
      void this.load_snapshot(false);
    }
    // Nor behind a detail load: a detail slower than the poll would otherwise never be shown.
    if (selected !== null && this.details_in_flight === 0) void this.load_detail();
  }

  index_updated(payload: unknown): void {
    const paused =
      typeof payload === "object" && payload !== null && (payload as { paused?: unknown }).paused === true;
    this.sink.paused(paused);
    if (paused) return;
    void this.load_snapshot(false);
    void this.load_detail();
  }

  index_error(payload: unknown): void {
    const error = normalize_error(payload);
    this.sink.snapshot_error(error, error_text(error));
  }

  begin_busy(): void {
    this.busy_count += 1;
    if (this.busy_count === 1) this.sink.busy(true);
  }

  end_busy(): void {
    this.busy_count = Math.max(0, this.busy_count - 1);
    if (this.busy_count === 0) this.sink.busy(false);
  }

  async run_action<T = unknown>(command: string, args: unknown, toast?: string): Promise<T | undefined> {
    this.begin_busy();
    this.sink.shared_error(null);
    try {
      const result = await this.send(command, args, this.latest().demo);
      if (toast) this.show_toast(toast);
      await this.load_snapshot(false);
      await this.load_detail();
      return result as T;
    } catch (failure) {
      this.sink.shared_error(normalize_error(failure));
      return undefined;
    } finally {
      this.end_busy();
    }
  }

  show_toast(text: string): void {
    if (this.toast_timer !== null) clearTimeout(this.toast_timer);
    this.sink.toast(text);
    this.toast_timer = setTimeout(() => {
      this.toast_timer = null;
      this.sink.toast("");
    }, TOAST_MS);
  }

  clear_toast(): void {
    if (this.toast_timer !== null) clearTimeout(this.toast_timer);
    this.toast_timer = null;
    this.sink.toast("");
  }
}
