import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { SessionRow } from "../../state/snapshot";
import { SessionRowView, type Columns, type RowActions } from "./SessionRowView";
import { key_target } from "./workspace-helpers";

const OVERSCAN = 8;
const FOCUS_RETRIES = 20;

function useMinuteClock(): number {
  const [now, set_now] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => set_now(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export interface SessionListHandle {
  focus_row(id: string | null): void;
}

export function SessionList({
  rows,
  selected,
  on_select,
  on_pin,
  columns,
  density,
  handle,
}: {
  rows: readonly SessionRow[];
  selected: string | null;
  on_select: (id: string) => void;
  on_pin: (row: SessionRow) => void;
  columns: Columns;
  density: string;
  handle?: { current: SessionListHandle | null };
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [focused_id, set_focused_id] = useState<string | null>(null);
  const retry = useRef<number | null>(null);
  const now = useMinuteClock();
  const estimate = density === "compact" ? 90 : 104;

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => estimate,
    overscan: OVERSCAN,
    getItemKey: (index) => rows[index]?.id ?? index,
  });

  useEffect(() => {
    virtualizer.measure();
  }, [estimate, virtualizer]);

  // What the row callbacks read, so they keep one identity and memoised rows stay as they are.
  const current = useRef({ rows, on_select, on_pin });
  current.current = { rows, on_select, on_pin };

  const focus_index = (index: number) => {
    if (retry.current !== null) cancelAnimationFrame(retry.current);
    let attempts = 0;
    const attempt = () => {
      retry.current = null;
      const button = scroller.current?.querySelector<HTMLButtonElement>(`.session-row-main[data-row="${index}"]`);
      if (button) {
        button.focus({ preventScroll: true });
        return;
      }
      attempts += 1;
      if (attempts < FOCUS_RETRIES) retry.current = requestAnimationFrame(attempt);
    };
    attempt();
  };
  const focus_ref = useRef(focus_index);
  focus_ref.current = focus_index;

  const actions = useMemo<RowActions>(
    () => ({
      select(index) {
        const row = current.current.rows[index];
        if (row) current.current.on_select(row.id);
      },
      pin(row) {
        current.current.on_pin(row);
      },
      focus(index) {
        const row = current.current.rows[index];
        if (row) set_focused_id(row.id);
      },
      key(event: KeyboardEvent<HTMLButtonElement>, index) {
        const count = current.current.rows.length;
        const target = key_target(event.key, index, count);
        if (target === null || count === 0) return;
        event.preventDefault();
        const row = current.current.rows[target];
        set_focused_id(row.id);
        current.current.on_select(row.id);
        virtualizer.scrollToIndex(target, { align: "auto" });
        focus_ref.current(target);
      },
    }),
    [virtualizer],
  );

  useEffect(
    () => () => {
      if (retry.current !== null) cancelAnimationFrame(retry.current);
    },
    [],
  );

  const items = virtualizer.getVirtualItems();
  const rendered = new Set(items.map((item) => rows[item.index]?.id));
  const tab_id = focused_id !== null && rendered.has(focused_id) ? focused_id : (rows[items[0]?.index ?? 0]?.id ?? null);

  if (handle) {
    handle.current = {
      focus_row(id) {
        const index = id === null ? -1 : current.current.rows.findIndex((row) => row.id === id);
        const shown = index >= 0 && id !== null && rendered.has(id) ? index : (items[0]?.index ?? 0);
        focus_ref.current(shown);
      },
    };
  }

  return (
    <div className="session-list" ref={scroller} role="list" aria-label="Session history">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {items.map((item) => {
          const row = rows[item.index];
          return (
            <div
              key={item.key}
              role="listitem"
              data-index={item.index}
              ref={virtualizer.measureElement}
              style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
            >
              <SessionRowView
                row={row}
                index={item.index}
                selected={row.id === selected}
                focusable={row.id === tab_id}
                columns={columns}
                actions={actions}
                now_minute={now}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
