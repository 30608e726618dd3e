import { describe, expect, it } from "vitest";
import { model_badges, parse_aliases, project_draft, visible_projects } from "../../src/pages/projects/project-helpers";

describe("the project list", () => {
  const projects = [
    { path: "/work/big", name: "Big", usage: { total: 9000 } },
    { path: "/work/tiny", name: "Tiny", usage: { total: 10 }, favorite: true },
    { path: "/home/me/VANTLE-app", name: "app", usage: { total: 500 } },
    { path: "/work/vantle", name: "Vantle", usage: { total: 500 } },
    { path: "/work/late", name: "Late", usage: { total: 500 } },
  ];

  it("puts favourites first, then the largest total, keeping the snapshot's order for ties", () => {
    expect(visible_projects(projects, "").map((project) => project.path)).toEqual([
      "/work/tiny",
      "/work/big",
      "/home/me/VANTLE-app",
      "/work/vantle",
      "/work/late",
    ]);
  });

  it("finds the search text in the name or the path, in any case", () => {
    expect(visible_projects(projects, "Vantle").map((project) => project.name)).toEqual(["app", "Vantle"]);
    expect(visible_projects(projects, "nothing")).toEqual([]);
  });
});

describe("the project card and dialog", () => {
  it("shows three model badges and counts the others", () => {
    expect(model_badges(["a", "b", "c", "d", "e"])).toEqual({ shown: ["a", "b", "c"], more: "+2" });
    expect(model_badges(["a", "b", "c"])).toEqual({ shown: ["a", "b", "c"], more: null });
    expect(model_badges(null)).toEqual({ shown: [], more: null });
  });

  it("sends one trimmed alias per non-empty line", () => {
    expect(parse_aliases("/a\n\n  /b  \r\n   ")).toEqual(["/a", "/b"]);
    expect(parse_aliases("")).toEqual([]);
  });

  it("opens with the stored texts, the default colour for none, and aliases on lines", () => {
    expect(project_draft({ path: "/p", name: "P", color: "", notes: null, aliases: ["/x", "/y"] })).toEqual({
      name: "P",
      color: "#8fc6b4",
      notes: "",
      aliases: "/x\n/y",
    });
  });
});
