import { useRef, type KeyboardEvent, type PointerEvent } from "react";
import { clamp_width, INSPECTOR_MAX, INSPECTOR_MIN } from "./workspace-helpers";

const KEY_STEP = 20;

// Dragging to the left widens the inspector; the arrows step it by 20 pixels.
export function ResizeHandle({ width, set_width }: { width: number; set_width: (width: number) => void }) {
  const drag = useRef<{ x: number; width: number } | null>(null);

  const end = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    drag.current = null;
    document.body.style.cursor = "";
    event.currentTarget.releasePointerCapture?.(event.pointerId);
  };

  return (
    <div
      className="resize-handle"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize session inspector"
      aria-valuemin={INSPECTOR_MIN}
      aria-valuemax={INSPECTOR_MAX}
      aria-valuenow={width}
      tabIndex={0}
      onPointerDown={(event) => {
        drag.current = { x: event.clientX, width };
        document.body.style.cursor = "col-resize";
        event.currentTarget.setPointerCapture?.(event.pointerId);
        event.preventDefault();
      }}
      onPointerMove={(event) => {
        if (drag.current) set_width(clamp_width(drag.current.width + drag.current.x - event.clientX));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={(event: KeyboardEvent<HTMLDivElement>) => {
        if (event.key === "ArrowLeft") set_width(clamp_width(width + KEY_STEP));
        else if (event.key === "ArrowRight") set_width(clamp_width(width - KEY_STEP));
        else return;
        event.preventDefault();
      }}
    />
  );
}
